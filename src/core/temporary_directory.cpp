// The temporary directory from TMPDIR, given or read from the process environment.
#include "core/temporary_directory.hpp"

#include "core/env.hpp"

namespace velmora {

std::filesystem::path temporary_directory(const std::optional<std::string>& tmpdir) {
    if (!tmpdir || tmpdir->empty()) return "/tmp";
    return *tmpdir;
}

std::filesystem::path temporary_directory() { return temporary_directory(process_env_value("TMPDIR")); }

}  // namespace velmora

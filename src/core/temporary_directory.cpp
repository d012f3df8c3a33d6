// The temporary directory from TMPDIR, given or read from the process environment.
#include "core/temporary_directory.hpp"

#include <cstdlib>

namespace velmora {

std::filesystem::path temporary_directory(const std::optional<std::string>& tmpdir) {
    if (!tmpdir || tmpdir->empty()) return "/tmp";
    return *tmpdir;
}

std::filesystem::path temporary_directory() {
    const char* value = std::getenv("TMPDIR");
    return temporary_directory(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace velmora

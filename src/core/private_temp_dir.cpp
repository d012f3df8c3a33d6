// The per-call private temporary directory.
#include "core/private_temp_dir.hpp"

#include "core/fd_write.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {

// Creates a directory with a unique name, writes files into it and deletes the tree in the
// destructor. mkdtemp replaces the X characters in the pattern buffer itself, which is why the
// path is built from it afterwards. An empty path marks an object that owns nothing.
Result<PrivateTempDir> PrivateTempDir::create(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return Err{os_error_text(errno)};
    return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) {
    // A moved-from path has no guaranteed value; without clearing it, both objects could delete
    // the directory.
    other.path_.clear();
}

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty() || keep_) return;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result<std::filesystem::path> PrivateTempDir::write_new_file(std::string_view name, std::string_view bytes) const {
    std::filesystem::path file = path_ / name;
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return Err{os_error_text(errno)};
    if (int err = write_all(fd.get(), bytes); err != 0) return Err{os_error_text(err)};
    // Closed by hand because some file systems report a failed write only at close.
    if (int err = fd.close(); err != 0) return Err{os_error_text(err)};
    return file;
}

}  // namespace velmora

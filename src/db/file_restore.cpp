// Safe file restore: regular files only, never a blocking open; the core atomic replace keeping mode
// and owner, an in-place write for hard-linked files and as the fallback.
#include "db/file_restore.hpp"

#include "core/atomic_file.hpp"
#include "core/fd_write.hpp"
#include "core/unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Create or truncate, then write: what a plain file write does, except that only a regular file is
// written. The open never blocks (a FIFO without a reader answers ENXIO at once), and the file is
// truncated only after fstat showed it is regular.
Status write_in_place(const std::string& path, const std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return Err{errno == ENXIO ? kNotRegularFile : os_error_text(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{os_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return Err{kNotRegularFile};
    if (::ftruncate(fd.get(), 0) != 0) return Err{os_error_text(errno)};
    if (int err = write_all(fd.get(), content)) return Err{os_error_text(err)};
    if (int err = fd.close()) return Err{os_error_text(err)};
    return ok_status();
}

}  // namespace

Status restore_file(const std::string& path, const std::string& content) {
    // The system cuts a path at its first NUL: that would write another file than the one named.
    if (path.find('\0') != std::string::npos) return Err{kNotRegularFile};

    // What sits at the path (links followed), looked at without opening it for reading or writing:
    // opening a FIFO waits for a peer, opening a device may act on it.
    struct stat st {};
    bool exists = false;
    if (UniqueFd probe(::open(path.c_str(), O_PATH | O_CLOEXEC)); probe) {
        if (::fstat(probe.get(), &st) != 0) return Err{os_error_text(errno)};
        if (!S_ISREG(st.st_mode)) return Err{kNotRegularFile};
        exists = true;
    } else {
        struct stat lst {};
        // A dangling symlink or an unresolvable path: let the plain write follow it and report.
        if (errno != ENOENT || ::lstat(path.c_str(), &lst) == 0) return write_in_place(path, content);
    }
    // Renaming a new file over one of several names of a file would detach that name from the
    // others: a hard-linked file is written in place, so that every name sees the restored text.
    if (exists && st.st_nlink > 1) return write_in_place(path, content);

    std::string target = path;
    if (exists) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return write_in_place(path, content);
        target = real;
        std::free(real);
        // A file we may not write: the plain write decides (and reports).
        if (::access(target.c_str(), W_OK) != 0) return write_in_place(target, content);
    }

    AtomicWriteOptions options;
    if (exists) {
        options.mode = st.st_mode & 07777;
        options.owner = std::pair{st.st_uid, st.st_gid};
    }
    auto failed = replace_file_atomically(target, content, options);
    if (!failed) return ok_status();
    switch (failed->stage) {
        // A directory that takes no temp file (or is missing), or an owner that cannot be kept
        // (replacing the file would change it): the plain write decides and reports.
        case AtomicWriteFailure::Stage::TempFile:
        case AtomicWriteFailure::Stage::Owner: return write_in_place(target, content);
        default: return Err{os_error_text(failed->error)};
    }
}

}  // namespace velmora

// Safe file restore: regular files only, never a blocking open; the core atomic replace keeping mode
// and owner, an in-place write for hard-linked files and as the fallback, which reserves its space
// first and puts the old bytes back when a write still fails.
#include "db/file_restore.hpp"

#include "core/atomic_file.hpp"
#include "core/fd_write.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace velmora {

namespace {

// The old bytes of a file written in place are kept up to this size, to be put back if the write
// fails after all; a bigger file relies on the reserved space alone.
constexpr std::size_t kRollbackCopyMax = std::size_t{64} << 20;

Status failed(int err) { return Err{os_error_text_german(err)}; }

// A write past the process's file size limit fails part-way (or ends the program with SIGXFSZ):
// refused before anything is written.
bool beyond_file_size_limit(std::size_t size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    return size > limit.rlim_cur;
}

int write_at(int fd, std::string_view data, off_t offset) {
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<std::string> read_whole(int fd, std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t got = 0; got < size;) {
        ssize_t n = ::pread(fd, text.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return text;
}

// Writes the file's new content over its old one, never cutting it on the way: the space for the
// new content is reserved before the first byte changes (a full disk refuses here, the file as it
// was), the old bytes are kept to be written back should a write fail all the same, and the file is
// shortened to its new length only after the new content is in. Only a regular file is written, and
// the open never blocks (a FIFO without a reader answers ENXIO at once).
Status write_in_place(const std::string& path, const std::string& content) {
    bool readable = true;
    bool created = false;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd && errno == EACCES) {
        readable = false;
        fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    if (!fd && errno == ENOENT) {
        fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
        created = static_cast<bool>(fd);
    }
    if (!fd) return Err{errno == ENXIO ? kNotRegularFile : os_error_text_german(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return Err{kNotRegularFile};
    const auto old_size = static_cast<std::size_t>(st.st_size);
    // A file this restore made leaves nothing behind when it fails.
    auto give_up = [&](int err) {
        fd.reset();
        if (struct stat lst{}; created && ::lstat(path.c_str(), &lst) == 0 && S_ISREG(lst.st_mode))
            ::unlink(path.c_str());
        return failed(err);
    };

    if (!content.empty() && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return give_up(errno);

    std::optional<std::string> old;
    if (readable && old_size > 0 && old_size <= kRollbackCopyMax) old = read_whole(fd.get(), old_size);

    int err = write_at(fd.get(), content, 0);
    if (!err && ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) err = errno;
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    if (err) {
        if (old && write_at(fd.get(), *old, 0) == 0) {
            (void)::ftruncate(fd.get(), static_cast<off_t>(old_size));
            (void)::fsync(fd.get());
        }
        return give_up(err);
    }
    if (int close_err = fd.close()) return failed(close_err);
    return ok_status();
}

}  // namespace

Status restore_file(const std::string& path, const std::string& content) {
    // The system cuts a path at its first NUL: that would write another file than the one named.
    if (path.find('\0') != std::string::npos) return Err{kNotRegularFile};
    if (beyond_file_size_limit(content.size())) return failed(EFBIG);

    // What sits at the path (links followed), looked at without opening it for reading or writing:
    // opening a FIFO waits for a peer, opening a device may act on it.
    struct stat st {};
    bool exists = false;
    if (UniqueFd probe(::open(path.c_str(), O_PATH | O_CLOEXEC)); probe) {
        if (::fstat(probe.get(), &st) != 0) return failed(errno);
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
    auto failure = replace_file_atomically(target, content, options);
    if (!failure) return ok_status();
    switch (failure->stage) {
        // A directory that takes no temp file (or is missing), or an owner that cannot be kept
        // (replacing the file would change it): the plain write decides and reports.
        case AtomicWriteFailure::Stage::TempFile:
        case AtomicWriteFailure::Stage::Owner: return write_in_place(target, content);
        default: return failed(failure->error);
    }
}

}  // namespace velmora

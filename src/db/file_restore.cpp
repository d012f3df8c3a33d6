// Safe file restore: regular files only, never a blocking open; temp file + rename keeping mode and
// owner, an in-place write for hard-linked files and as the fallback.
#include "db/file_restore.hpp"

#include "core/unique_fd.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

bool write_all(int fd, const std::string& content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Create or truncate, then write: what a plain file write does, except that only a regular file is
// written. The open never blocks (a FIFO without a reader answers ENXIO at once), and the file is
// truncated only after fstat showed it is regular.
Status write_in_place(const std::string& path, const std::string& content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return Err{errno == ENXIO ? kNotRegularFileText : os_error_text(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Err{os_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return Err{kNotRegularFileText};
    if (::ftruncate(fd.get(), 0) != 0 || !write_all(fd.get(), content)) return Err{os_error_text(errno)};
    if (::close(fd.release()) != 0) return Err{os_error_text(errno)};
    return ok_status();
}

std::string random_suffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x%04x", rd(), counter.fetch_add(1) & 0xffff);
    return buf;
}

}  // namespace

Status restore_file(const std::string& path, const std::string& content) {
    // The system cuts a path at its first NUL: that would write another file than the one named.
    if (path.find('\0') != std::string::npos) return Err{kNotRegularFileText};

    // What sits at the path (links followed), looked at without opening it for reading or writing:
    // opening a FIFO waits for a peer, opening a device may act on it.
    struct stat st {};
    bool exists = false;
    if (UniqueFd probe(::open(path.c_str(), O_PATH | O_CLOEXEC)); probe) {
        if (::fstat(probe.get(), &st) != 0) return Err{os_error_text(errno)};
        if (!S_ISREG(st.st_mode)) return Err{kNotRegularFileText};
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

    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Created with mode 0666 so that a new file gets the default mode under the process umask.
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        tmp = (dir == "/" ? "" : dir) + "/." + base + ".velmora-" + random_suffix();
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) return write_in_place(target, content);  // directory takes no temp file (or is missing)

    auto abandon = [&](int err) {
        fd.reset();
        ::unlink(tmp.c_str());
        return Status(Err{os_error_text(err)});
    };
    if (exists) {
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
            // The owner cannot be kept: replacing the file would change it, so write in place.
            fd.reset();
            ::unlink(tmp.c_str());
            return write_in_place(target, content);
        }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return abandon(errno);
    }
    if (!write_all(fd.get(), content)) return abandon(errno);
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (::close(fd.release()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err{os_error_text(e)};
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err{os_error_text(e)};
    }
    return ok_status();
}

}  // namespace velmora

// Safe file restore: temp file + rename, keeping mode and owner; in-place write as the fallback.
#include "db/file_restore.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Create or truncate, then write: what a plain file write does.
Status write_in_place(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Err{os_error_text(errno)};
    if (!write_all(fd, content)) {
        int e = errno;
        ::close(fd);
        return Err{os_error_text(e)};
    }
    if (::close(fd) != 0) return Err{os_error_text(errno)};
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
    std::string target = path;
    struct stat st {};
    bool exists = false;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
        if (::stat(target.c_str(), &st) == 0) exists = true;
    } else {
        struct stat lst {};
        // A dangling symlink or an unresolvable path: let the plain write follow it and report.
        if (::lstat(path.c_str(), &lst) == 0) return write_in_place(path, content);
    }
    // Not a regular file, or one we may not write: the plain write decides (and reports).
    if (exists && (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0)) return write_in_place(target, content);

    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Created with mode 0666 so that a new file gets the default mode under the process umask.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = (dir == "/" ? "" : dir) + "/." + base + ".velmora-" + random_suffix();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return write_in_place(target, content);  // directory takes no temp file (or is missing)

    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Status(Err{os_error_text(err)});
    };
    if (exists) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // The owner cannot be kept: replacing the file would change it, so write in place.
            ::close(fd);
            ::unlink(tmp.c_str());
            return write_in_place(target, content);
        }
        if (::fchmod(fd, st.st_mode & 07777) != 0) return abandon(errno);
    }
    if (!write_all(fd, content)) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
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

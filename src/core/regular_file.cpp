// Non-blocking, regular-file-only reads.
#include "core/regular_file.hpp"

#include "core/unicode.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

std::optional<std::string> read_regular_utf8_file(const std::filesystem::path& path, FollowLinks follow) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (follow == FollowLinks::no) flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::string text;
    while (ok) {
        char buf[8192];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok || !unicode::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace velmora

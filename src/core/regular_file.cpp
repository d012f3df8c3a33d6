// Non-blocking, regular-file-only opens and reads.
#include "core/regular_file.hpp"

#include "core/os_error.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Leaves fd empty, so the result tests false; an error of 0 means the refusal came from a check
// here and not from a failed call.
RegularFileOpen refused_with(int error, std::string cause) {
    RegularFileOpen r;
    r.error = error;
    r.cause = std::move(cause);
    return r;
}

RegularFileOpen refused(int error) { return refused_with(error, os_error_text(error)); }

// EISDIR for a directory, "not a regular file" for every other kind that is not a regular file.
std::optional<RegularFileOpen> refuse_kind(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return refused(EISDIR);
    return refused_with(0, kNotRegularFile);
}

}  // namespace

RegularFileOpen open_regular_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return refused_with(0, kNulInPath);
    // A string_view need not end in a NUL, which stat and open both rely on.
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return refused(errno);
    if (auto r = refuse_kind(st)) return std::move(*r);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return refused(errno);
    // errno is read into the result before fd closes on return, so the close cannot change it.
    if (::fstat(fd.get(), &st) != 0) return refused(errno);
    if (auto r = refuse_kind(st)) return std::move(*r);
    RegularFileOpen r;
    r.fd = std::move(fd);
    return r;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, FollowLinks follow, std::size_t limit) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // O_NOFOLLOW covers only the last path component; links among the parent directories are still
    // followed.
    if (follow == FollowLinks::no) flags |= O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    // Reads until end of file and not up to st_size, which is 0 for many /proc files. A limit of 0
    // gives an empty string.
    while (bytes.size() < limit) {
        char buf[8192];
        // With a limit of 10000, a full first read takes 8192 bytes and the next asks for at most
        // 1808.
        ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::optional<std::string> read_regular_utf8_file(const std::filesystem::path& path, FollowLinks follow) {
    // No limit is passed, so a multi-byte character cannot be cut at the end and fail the check.
    auto text = read_regular_file(path, follow);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace velmora

// Opening files at paths that come from outside (the agent, a page, places anyone may tamper with):
// only a regular file is opened, opening never blocks (a FIFO or device at the path is refused, not
// waited on), and a path with a NUL byte is refused rather than cut short at it.
#pragma once

#include "core/unique_fd.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char* kNotRegularFile = "Keine reguläre Datei";
inline constexpr const char* kNulInPath = "Pfad enthält ein NUL-Zeichen";

// A descriptor of a regular file opened for reading, or why not: `error` is the errno of the
// failed call (ENOENT for a missing file, EISDIR for a directory) and 0 when the path was refused
// for its NUL byte or for naming something other than a regular file; `cause` is the text shown.
struct RegularFileOpen {
    UniqueFd fd;
    int error = 0;
    std::string cause;

    explicit operator bool() const { return static_cast<bool>(fd); }
};

// Links are followed. The kind of file is checked before the open (a FIFO would block, some devices
// act on open) and again on the descriptor (the path may be swapped in between).
RegularFileOpen open_regular_file(std::string_view path);

enum class FollowLinks { yes, no };

// The file as bytes (the whole file, or its first `limit` bytes), or nullopt when it cannot be opened
// without blocking, is not a regular file or cannot be read. With FollowLinks::no a symbolic link is
// refused. The files of /proc are regular files and read whole.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, FollowLinks follow,
                                             std::size_t limit = std::string::npos);

// The same, and nullopt too when the bytes are not valid UTF-8.
std::optional<std::string> read_regular_utf8_file(const std::filesystem::path& path, FollowLinks follow);

}  // namespace velmora

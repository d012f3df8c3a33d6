// Reading small files that sit in places anyone may tamper with: only a regular file is read, and
// opening never blocks (a FIFO or device at the path reads as "not there").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

enum class FollowLinks { yes, no };

// The whole file as text, or nullopt when it cannot be opened without blocking, is not a regular
// file, cannot be read, or is not valid UTF-8. With FollowLinks::no a symbolic link is refused.
std::optional<std::string> read_regular_utf8_file(const std::filesystem::path& path, FollowLinks follow);

}  // namespace velmora

// The image files the capture programs write: a fresh name in the temporary directory for each
// capture, and the file read back and deleted.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// "{prefix}{uuid v4}.png" in the temporary directory; a new name on every call.
std::filesystem::path fresh_image_path(std::string_view prefix);

// The whole file. On success the file is deleted (a failed delete is ignored); when it cannot be
// read the error is the system's text and the file stays.
Result<std::string> take_image_file(const std::filesystem::path& path);

}  // namespace velmora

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

// The capture file of one screenshot, removed when the capture is over, whatever its outcome (a
// program that fails after writing part of it, a time-out, an unreadable file).
class TemporaryImage {
public:
    explicit TemporaryImage(std::string_view prefix) : path_(fresh_image_path(prefix)) {}
    ~TemporaryImage();
    TemporaryImage(const TemporaryImage&) = delete;
    TemporaryImage& operator=(const TemporaryImage&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the file now (before the capture answers); a missing file is no error.
    void remove();

private:
    std::filesystem::path path_;
};

// The whole file. On success the file is deleted (a failed delete is ignored); when it cannot be
// read the error is the system's text and the file stays.
Result<std::string> take_image_file(const std::filesystem::path& path);

}  // namespace velmora

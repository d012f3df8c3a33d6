// A private directory for one call's temporary files: made fresh (mode 0700) under the temporary
// directory, files in it created exclusively, and removed with everything in it when the object
// goes, whatever the outcome, unless kept. Two calls never share a file.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

class PrivateTempDir {
public:
    // A new directory "{prefix}XXXXXX" in `parent`, or the system's error text.
    static Result<PrivateTempDir> create(const std::filesystem::path& parent, std::string_view prefix);

    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    const std::filesystem::path& path() const { return path_; }
    // Leaves the directory and what is in it on disk when the object goes.
    void keep() { keep_ = true; }

    // Writes `bytes` to a new file `name` in the directory; an existing entry of that name (a
    // symlink included) is an error, never followed or replaced.
    Result<std::filesystem::path> write_new_file(std::string_view name, std::string_view bytes) const;

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool keep_ = false;
};

}  // namespace velmora

// A private directory for one transcription's audio files: made fresh (mode 0700) under the
// temporary directory, files in it created exclusively, and removed with everything in it when
// the object goes, whatever the outcome. Two calls never share a file.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

class VoiceScratchDir {
public:
    // A new directory "claude-voice-XXXXXX" in `parent`, or the system's error text.
    static Result<VoiceScratchDir> create(const std::filesystem::path& parent);

    VoiceScratchDir(VoiceScratchDir&& other) noexcept;
    VoiceScratchDir& operator=(VoiceScratchDir&&) = delete;
    VoiceScratchDir(const VoiceScratchDir&) = delete;
    VoiceScratchDir& operator=(const VoiceScratchDir&) = delete;
    ~VoiceScratchDir();

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to a new file `name` in the directory; an existing entry of that name (a
    // symlink included) is an error, never followed or replaced.
    Result<std::filesystem::path> write_new_file(std::string_view name, std::string_view bytes) const;

private:
    explicit VoiceScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace velmora

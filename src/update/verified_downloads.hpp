// VerifiedDownloads: the builds download_update wrote and hashed in this run, each remembered by
// its path and SHA-256 digest until apply_update takes it, once. One record for the whole process
// (a managed service), so apply_update installs nothing that did not come through download_update.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

class VerifiedDownloads {
public:
    // Remembers `path` with its digest (64 hex digits, any case; kept in lower case). A later
    // download to the same path replaces the earlier entry.
    void record(const std::filesystem::path& path, const std::string& sha256_hex);

    // Removes and answers the lower-case digest recorded for `path`, or nullopt when none is
    // recorded. Paths are compared after making them absolute and lexically normal, so "a/./b" and
    // "a/b" name the same entry; symbolic links are not resolved. A taken entry is gone: a second
    // take of the same path answers nullopt until it is downloaded again.
    std::optional<std::string> take(const std::filesystem::path& path);

    // True while an entry for `path` is recorded (does not take it).
    bool contains(const std::filesystem::path& path) const;

private:
    static std::string key(const std::filesystem::path& path);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> digests_;
};

}  // namespace velmora

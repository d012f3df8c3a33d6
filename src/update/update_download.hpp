// download_update: streams a build from the registry into the application's cache directory,
// hashing it in the same pass, reports progress after every received piece, checks the digest,
// makes the file executable and remembers it as verified for apply_update.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "update/http_client.hpp"
#include "update/verified_downloads.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // announced length, 0 when none was announced
    float percent = 0.0f;     // downloaded / total * 100 in single precision, 0 when total is 0
};

// {downloaded, total, percent}; the percent written as the shortest text that reads back as the
// same single-precision value (33.333332, not 33.33333206176758).
OrderedJson to_json(const DownloadProgress& progress);

// The file name the build is stored under: the text after the last '/' of the address, or
// "update.AppImage" when that is empty, "." or "..". A query or fragment stays part of it.
std::string download_file_name(std::string_view url);

struct DownloadTarget {
    // The per-user cache directory, or the reason there is none.
    Result<std::filesystem::path> cache_dir = Err{"kein Cache-Verzeichnis bekannt"};
    std::function<void(const DownloadProgress&)> on_progress;  // may be empty
    VerifiedDownloads* verified = nullptr;                     // records the finished file when set
};

// The whole download; answers the stored file's path.
Result<std::filesystem::path> download_update(const RegistryHttpClient& client, std::string_view url,
                                              const std::optional<std::string>& expected_sha256,
                                              const DownloadTarget& target);

}  // namespace velmora

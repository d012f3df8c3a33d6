// download_update: streams a build from the registry into a fresh private file in the
// application's cache directory, hashing it in the same pass and reporting progress after every
// received piece; only when the digest matched is the file made executable and moved to its final
// name, and remembered as verified for apply_update. At most one download per file name runs: a
// second request for the same file replaces the running one.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "update/http_client.hpp"
#include "update/verified_downloads.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// "Download beschädigt oder verändert — nichts wurde installiert (SHA256-Mismatch: erwartet {e}, berechnet {c})"
std::string digest_mismatch_text(const std::string& expected, const std::string& computed);

inline constexpr const char* kDownloadCancelled = "Download abgebrochen";
inline constexpr const char* kDownloadReplaced =
    "Download abgebrochen: ein neuer Download derselben Datei hat ihn ersetzt";

struct DownloadTarget {
    // The per-user cache directory, or the reason there is none.
    Result<std::filesystem::path> cache_dir = Err{"kein Cache-Verzeichnis bekannt"};
    std::function<void(const DownloadProgress&)> on_progress;  // may be empty; called on the loop thread
    VerifiedDownloads* verified = nullptr;                     // records the finished file when set
};

using DownloadDone = std::function<void(Result<std::filesystem::path>)>;

// The downloads running in this process (a managed service), by target file name.
class UpdateDownloads {
public:
    explicit UpdateDownloads(std::shared_ptr<HttpLoop> loop) : loop_(std::move(loop)) {}

    // Starts the download of `url`; a running download to the same file name is cancelled first (its
    // callers get kDownloadReplaced). `done` gets the stored path or the error text, on the loop
    // thread (or at once when the download cannot start).
    void start(const RegistryHttpClient& client, const std::string& url,
               const std::optional<std::string>& expected_sha256, DownloadTarget target, DownloadDone done);

    // Cancels every running download (each answers kDownloadCancelled); how many there were.
    std::size_t cancel_all();

    // True while a download to `url`'s file name runs.
    bool running(const std::string& url) const;

    const std::shared_ptr<HttpLoop>& loop() const { return loop_; }

private:
    struct Running {
        std::uint64_t id = 0;
        std::shared_ptr<HttpRequestHandle> request;
        std::vector<DownloadDone> waiting;
        bool cancel_requested = false;  // asked before the request was stored
    };
    void finished(const std::string& name, std::uint64_t id, const Result<std::filesystem::path>& outcome);

    std::shared_ptr<HttpLoop> loop_;
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, Running> running_;
};

}  // namespace velmora

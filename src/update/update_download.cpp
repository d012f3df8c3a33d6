// The streamed download: a body sink that creates a private temporary file at the response head,
// writes and hashes each piece as it arrives and reports progress; then the digest check, the mode
// bits and the move to the final name. The table of running downloads joins and replaces them.
#include "update/update_download.hpp"

#include "core/fd_write.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "update/http_status_reason.hpp"
#include "update/sha256_digest.hpp"
#include "update/update_leftovers.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

DownloadProgress progress_of(std::uint64_t downloaded, std::uint64_t total) {
    DownloadProgress p{downloaded, total, 0.0f};
    if (total != 0) p.percent = static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
    return p;
}

// One download's file: created privately beside its final name, removed unless it was moved there.
class FileSink final : public HttpBodySink {
public:
    FileSink(DownloadTarget target, std::string name) : target_(std::move(target)), name_(std::move(name)) {}
    ~FileSink() override { discard(); }

    // Removes the private file (before a failure is answered, so no caller ever sees it).
    void discard() {
        file_.reset();
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    Status on_head(const HttpHead& head) override {
        if (head.status < 200 || head.status > 299)
            return Err{"Download-HTTP-Fehler: " + status_with_reason(head.status)};
        total_ = head.content_length.value_or(0);
        if (!target_.cache_dir) return Err{"Cache-Verzeichnis nicht gefunden: " + target_.cache_dir.error()};
        std::error_code ignored;
        std::filesystem::create_directories(*target_.cache_dir, ignored);
        final_ = *target_.cache_dir / name_;
        // A name of our own, never the final one: a download that stalls or fails can never leave a
        // file open for writing under the name that gets installed.
        // The process id in the name lets the start-up clean-up tell an abandoned file from one a
        // running instance still writes.
        std::string pattern =
            (*target_.cache_dir / (kDownloadTempPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        file_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!file_) return Err{"Datei erstellen fehlgeschlagen: " + os_error_text(errno)};
        temp_ = pattern;
        return ok_status();
    }

    Status on_piece(std::string_view piece) override {
        if (int err = write_all(file_.get(), piece)) return Err{"Schreibfehler: " + os_error_text(err)};
        digest_.update(piece);
        downloaded_ += piece.size();
        if (target_.on_progress) target_.on_progress(progress_of(downloaded_, total_));
        return ok_status();
    }

    // After the whole body: digest, mode, the move to the final name; the private file is gone
    // whatever the outcome.
    Result<std::filesystem::path> complete(const std::optional<std::string>& expected) {
        auto outcome = move_into_place(expected);
        discard();
        return outcome;
    }

private:
    Result<std::filesystem::path> move_into_place(const std::optional<std::string>& expected) {
        if (int err = file_.close()) return Err{"Schreibfehler: " + os_error_text(err)};
        const std::uint64_t total = total_ != 0 ? total_ : downloaded_;
        if (target_.on_progress) target_.on_progress(DownloadProgress{downloaded_, total, 100.0f});

        const std::string computed = digest_.finish_hex();
        if (expected && !digests_equal(*expected, computed)) return Err{digest_mismatch_text(*expected, computed)};

        struct stat st {};
        if (::stat(temp_.c_str(), &st) != 0) return Err{"Metadata-Fehler: " + os_error_text(errno)};
        if (::chmod(temp_.c_str(), 0755) != 0) return Err{"Permissions-Fehler: " + os_error_text(errno)};
        if (::rename(temp_.c_str(), final_.c_str()) != 0)
            return Err{"Datei erstellen fehlgeschlagen: " + os_error_text(errno)};
        temp_.clear();
        if (target_.verified) target_.verified->record(final_, computed);
        std::cout << "✅ Update heruntergeladen + verifiziert: " << final_.string() << std::endl;
        return final_;
    }

    DownloadTarget target_;
    std::string name_;
    std::filesystem::path final_;
    std::filesystem::path temp_;
    UniqueFd file_;
    Sha256Digest digest_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

OrderedJson to_json(const DownloadProgress& progress) {
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, progress.percent).ptr;
    double percent = 0.0;
    std::from_chars(buf, end, percent);
    OrderedJson j = OrderedJson::object();
    j["downloaded"] = progress.downloaded;
    j["total"] = progress.total;
    j["percent"] = percent;
    return j;
}

std::string download_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    std::string name(slash == std::string_view::npos ? url : url.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return "update.AppImage";
    return name;
}

std::string digest_mismatch_text(const std::string& expected, const std::string& computed) {
    return "Download beschädigt oder verändert — nichts wurde installiert (SHA256-Mismatch: erwartet " + expected +
           ", berechnet " + computed + ")";
}

void UpdateDownloads::start(const RegistryHttpClient& client, const std::string& url,
                            const std::optional<std::string>& expected_sha256, DownloadTarget target,
                            DownloadDone done) {
    const std::string name = download_file_name(url);
    std::shared_ptr<HttpRequestHandle> replaced;
    std::vector<DownloadDone> replaced_waiting;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(name);
        if (it != running_.end()) {
            // The newer request wins: the running one may be stalled, and two writers of one file
            // must never exist.
            replaced = std::move(it->second.request);
            replaced_waiting = std::move(it->second.waiting);
            running_.erase(it);
        }
        id = next_id_++;
        Running entry;
        entry.id = id;
        entry.waiting.push_back(std::move(done));
        running_.emplace(name, std::move(entry));
    }
    if (replaced) replaced->cancel(kDownloadReplaced);
    for (auto& w : replaced_waiting) w(Err{kDownloadReplaced});

    auto sink = std::make_shared<FileSink>(std::move(target), name);
    auto request = client.get(loop_, url, sink, {{}, RequestKind::user_download},
                              [this, sink, name, id, expected_sha256](std::optional<HttpFailure> failure) {
                                  if (!failure) return finished(name, id, sink->complete(expected_sha256));
                                  sink->discard();
                                  switch (failure->kind) {
                                      case HttpFailure::request:
                                          return finished(name, id, Err{"Download-Fehler: " + failure->cause});
                                      case HttpFailure::body:
                                          return finished(name, id, Err{"Download-Chunk-Fehler: " + failure->cause});
                                      case HttpFailure::sink:
                                      case HttpFailure::cancelled: return finished(name, id, Err{failure->cause});
                                  }
                              });
    bool cancel_now = false;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(name);
        if (it != running_.end() && it->second.id == id) {
            it->second.request = request;
            cancel_now = it->second.cancel_requested;
        }
    }
    if (cancel_now) request->cancel(kDownloadCancelled);
}

void UpdateDownloads::finished(const std::string& name, std::uint64_t id,
                               const Result<std::filesystem::path>& outcome) {
    std::vector<DownloadDone> waiting;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(name);
        if (it == running_.end() || it->second.id != id) return;  // replaced: its callers have their answer
        waiting = std::move(it->second.waiting);
        running_.erase(it);
    }
    for (auto& done : waiting) done(outcome);
}

std::size_t UpdateDownloads::cancel_all() {
    std::size_t count = 0;
    std::vector<std::shared_ptr<HttpRequestHandle>> requests;
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, entry] : running_) {
            entry.cancel_requested = true;
            if (entry.request) requests.push_back(entry.request);
        }
        count = running_.size();
    }
    for (auto& r : requests) r->cancel(kDownloadCancelled);
    return count;
}

bool UpdateDownloads::running(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return running_.count(download_file_name(url)) != 0;
}

}  // namespace velmora

// Bundle update: download into a private temporary file on the request thread (hashed as it
// arrives), then on the updater's thread the digest and listing checks, extraction into a staging
// directory, npm without the program's secrets and within its deadline, the move over the bundle
// directory, and the stage events.
#include "update/bundle_update.hpp"

#include "core/fd_write.hpp"
#include "core/os_error.hpp"
#include "core/temporary_directory.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "update/archive_check.hpp"
#include "update/archive_extract.hpp"
#include "update/bundle_merge.hpp"
#include "update/http_client.hpp"
#include "update/http_status_reason.hpp"
#include "update/sha256_digest.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmora {

namespace {

// The archive as it arrives: written to a private file in the temporary directory and hashed in the
// same pass, so memory stays flat whatever its size. The file goes with the sink.
class ArchiveFileSink final : public HttpBodySink {
public:
    explicit ArchiveFileSink(std::filesystem::path temp_dir) : temp_dir_(std::move(temp_dir)) {}
    ~ArchiveFileSink() override { discard(); }

    // Removes the file (before the update's outcome is answered, so no caller ever sees it).
    void discard() {
        file_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

    Status on_head(const HttpHead& head) override {
        if (head.status < 200 || head.status > 299)
            return Err{"Bundle-HTTP-Fehler: " + status_with_reason(head.status)};
        std::string pattern =
            (temp_dir_ / (kBundleArchivePrefix + std::to_string(::getpid()) + "-XXXXXX.tar.gz")).string();
        file_.reset(::mkostemps(pattern.data(), 7, O_CLOEXEC));
        if (!file_) return Err{"Bundle-Zwischendatei: " + os_error_text(errno)};
        path_ = pattern;
        return ok_status();
    }
    Status on_piece(std::string_view piece) override {
        if (int err = write_all(file_.get(), piece)) return Err{"Bundle-Zwischendatei: " + os_error_text(err)};
        digest_.update(piece);
        return ok_status();
    }
    // After the whole body: the file closed (a deferred write error shows here) and its digest.
    Result<DownloadedBundle> finish() {
        if (int err = file_.close()) return Err{"Bundle-Zwischendatei: " + os_error_text(err)};
        return DownloadedBundle{path_, digest_.finish_hex()};
    }

private:
    std::filesystem::path temp_dir_;
    std::filesystem::path path_;
    UniqueFd file_;
    Sha256Digest digest_;
};

void stage(EventSink* events, const char* name) {
    if (events) events->emit("bundle-progress", Json(name));  // a lost stage event changes nothing
}

// The first ten lines of `bytes` (invalid UTF-8 replaced), joined by line feeds.
std::string first_lines(const std::string& bytes, std::size_t count) {
    const std::string text = unicode::encode(unicode::decode(bytes));
    std::string out;
    std::size_t start = 0, taken = 0;
    while (start < text.size() && taken < count) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (taken) out += '\n';
        out += line;
        ++taken;
        start = end + 1;
    }
    return out;
}

// A staging directory beside the bundle folder (same file system, so every move is a rename): the
// unpacked bundle in "new", what it replaced in "old" until the move is complete. Removed with
// what is in it, unless it holds files of the previous bundle that could not be put back.
class StagingDir {
public:
    static Result<StagingDir> create(const std::filesystem::path& bundle_folder) {
        std::string pattern =
            (bundle_folder.parent_path() / (kBundleStagingPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return Err{"Bundle-Staging-Verzeichnis: " + os_error_text(errno)};
        StagingDir dir{std::filesystem::path(pattern)};
        for (const char* sub : {"new", "old"})
            if (::mkdir((dir.path_ / sub).c_str(), 0755) != 0)
                return Err{"Bundle-Staging-Verzeichnis: " + os_error_text(errno)};
        return dir;
    }
    StagingDir(StagingDir&& other) noexcept
        : path_(std::exchange(other.path_, {})), keep_(std::exchange(other.keep_, false)) {}
    StagingDir& operator=(StagingDir&&) = delete;
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    ~StagingDir() {
        std::error_code ec;
        if (!path_.empty() && !keep_) std::filesystem::remove_all(path_, ec);  // never follows links
        if (ec)
            std::cerr << "⚠️ Bundle-Staging-Verzeichnis konnte nicht entfernt werden: " << path_.string() << ": "
                      << ec.message() << std::endl;
    }
    std::filesystem::path unpacked() const { return path_ / "new"; }
    std::filesystem::path replaced() const { return path_ / "old"; }
    void keep() { keep_ = true; }

private:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
    bool keep_ = false;
};

std::string seconds(std::chrono::milliseconds ms) {
    char buf[32];
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

}  // namespace

std::string bundle_exit_text(const ExitStatus& status) {
    if (status.signal == 0) return "exit status: " + std::to_string(status.code);
    std::string text = "signal: " + std::to_string(status.signal);
    if (const char* abbrev = ::sigabbrev_np(status.signal)) text += std::string(" (SIG") + abbrev + ")";
    return text;
}

const std::vector<std::string>& secrets_kept_from_children() {
    static const std::vector<std::string> names{"VELMORA_UPDATE_TOKEN", "CLAUDE_MYSQL_PASS"};
    return names;
}

std::string bundle_digest_mismatch_text(const std::string& expected, const std::string& computed) {
    return "Bundle beschädigt oder verändert — nichts wurde installiert (Bundle-SHA256-Mismatch: erwartet " + expected +
           ", bekommen " + computed + ")";
}

Status install_bundle(const DownloadedBundle& downloaded, const BundleUpdateRequest& request,
                      const std::filesystem::path& bundle_dir, EventSink* events, const BundleDeadlines& deadlines,
                      const RenameFn& rename) {
    if (request.expected_sha256 && !digests_equal(*request.expected_sha256, downloaded.digest))
        return Err{bundle_digest_mismatch_text(*request.expected_sha256, downloaded.digest)};
    const ArchiveSource archive = ArchiveSource::file(downloaded.archive);
    // Nothing is unpacked that could land outside the bundle directory.
    if (auto checked = check_bundle_archive(archive); !checked) return checked;

    // The folder the update goes into: the bundle directory, or the folder its link leads to (the
    // link stays as it is).
    std::error_code ec;
    const std::filesystem::path bundle_folder = std::filesystem::canonical(bundle_dir, ec);
    if (ec) return Err{"Ziel-Verzeichnis konnte nicht angelegt werden: " + os_error_text(ec.value())};

    stage(events, "extract");
    // A fresh directory: no link of the bundle directory can be followed while unpacking.
    auto staging = StagingDir::create(bundle_folder);
    if (!staging) return Err{staging.error()};
    if (auto extracted = extract_bundle_archive(archive, staging->unpacked()); !extracted)
        return Err{extracted.error() + " — das bisherige Bundle bleibt unverändert"};

    stage(events, "npm-install");
    ProcessOptions npm_options;
    npm_options.dir = staging->unpacked();
    npm_options.env_remove = secrets_kept_from_children();
    npm_options.timeout = deadlines.npm;
    auto npm = run_process({"npm", "ci", "--omit=dev"}, npm_options);
    if (!npm) return Err{"npm konnte nicht gestartet werden: " + npm.error()};
    if (npm->timed_out)
        return Err{"npm ci --omit=dev wurde nach " + seconds(deadlines.npm) +
                   " s abgebrochen (Zeitlimit überschritten); das bisherige Bundle bleibt unverändert"};
    if (!npm->status.success())
        return Err{"npm ci --omit=dev schlug fehl (exit " + bundle_exit_text(npm->status) +
                   "): " + first_lines(npm->stderr_bytes, 10)};

    // What was written must be on the disk before it replaces anything: a write error the file
    // system reports only now fails the update here, with the previous bundle untouched.
    {
        UniqueFd staged(::open(staging->unpacked().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!staged || ::syncfs(staged.get()) != 0)
            return Err{"Bundle konnte nicht gespeichert werden: " + os_error_text(errno) +
                       " — das bisherige Bundle bleibt unverändert"};
    }
    // The new entries over the old ones; node_modules is npm's and replaced as a whole.
    auto merged = merge_bundle(staging->unpacked(), bundle_folder, staging->replaced(), {"node_modules"}, rename);
    if (merged.backups_kept) staging->keep();
    if (!merged.status) return merged.status;

    stage(events, "done");
    std::cout << "✅ Bundle aktualisiert in " << bundle_dir.string() << std::endl;
    return ok_status();
}

BundleUpdater::~BundleUpdater() {
    if (worker_.joinable()) worker_.join();
}

void BundleUpdater::start(const BundleUpdateRequest& request, EventSink* events, const EnvLookup& env,
                          std::function<void(Status)> done) {
    if (env("VELMORA_NIX_WRAPPER") != std::optional<std::string>("1")) return done(ok_status());

    auto home = env("HOME");
    if (!home) return done(Err{"$HOME nicht gesetzt: environment variable not found"});
    const std::filesystem::path bundle_dir = std::filesystem::path(*home) / ".local/share/velmora";
    std::error_code ec;
    std::filesystem::create_directories(bundle_dir, ec);
    if (ec) return done(Err{"Ziel-Verzeichnis konnte nicht angelegt werden: " + os_error_text(ec.value())});

    {
        std::lock_guard lock(mutex_);
        if (busy_) return done(Err{"Ein Bundle-Update läuft bereits — bitte warten."});
        busy_ = true;
    }
    auto finish = [this, done = std::move(done)](Status status) {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        done(std::move(status));
    };

    stage(events, "download");
    auto client = RegistryHttpClient::create(registry_access_from_env(), test_ca_file_from_env());
    if (!client) return finish(Err{client.error()});
    auto sink = std::make_shared<ArchiveFileSink>(temporary_directory(env("TMPDIR")));
    client->get(loop_, request.bundle_url, sink, {{}, RequestKind::user_download},
                [this, sink, request, bundle_dir, events, finish](std::optional<HttpFailure> failure) {
                    if (failure) {
                        sink->discard();
                        switch (failure->kind) {
                            case HttpFailure::request:
                            case HttpFailure::cancelled:
                                return finish(Err{"Bundle-Download-Fehler: " + failure->cause});
                            case HttpFailure::body: return finish(Err{"Bundle-Body-Fehler: " + failure->cause});
                            case HttpFailure::sink: return finish(Err{failure->cause});
                        }
                    }
                    // Unpacking and npm take their time: on the updater's own thread, never the
                    // request thread. The previous run's thread has ended (busy_ was false).
                    std::lock_guard lock(mutex_);
                    if (worker_.joinable()) worker_.join();
                    worker_ = std::thread([this, sink, request, bundle_dir, events, finish] {
                        auto downloaded = sink->finish();
                        Status status = downloaded
                                            ? install_bundle(*downloaded, request, bundle_dir, events, deadlines_)
                                            : Status(Err{downloaded.error()});
                        sink->discard();
                        finish(std::move(status));
                    });
                });
}

}  // namespace velmora

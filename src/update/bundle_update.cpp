// Bundle update: download into memory on the request thread, then on the updater's thread the
// digest and listing checks, extraction into a staging directory, npm without the program's
// secrets and within its deadline, the swap into place, and the stage events.
#include "update/bundle_update.hpp"

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "update/archive_check.hpp"
#include "update/archive_extract.hpp"
#include "update/http_client.hpp"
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

class MemorySink final : public HttpBodySink {
public:
    Status on_head(const HttpHead& head) override {
        if (head.status < 200 || head.status > 299)
            return Err{"Bundle-HTTP-Fehler: " + status_with_reason(head.status)};
        return ok_status();
    }
    Status on_piece(std::string_view piece) override {
        body_.append(piece);
        return ok_status();
    }
    std::string& body() { return body_; }

private:
    std::string body_;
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

// A staging directory beside the bundle directory (same file system, so the swap is a rename);
// removed with what is in it unless it was swapped in.
class StagingDir {
public:
    static Result<StagingDir> create(const std::filesystem::path& bundle_dir) {
        std::string pattern = (bundle_dir.parent_path() / ".velmora-bundle-staging-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return Err{"Bundle-Staging-Verzeichnis: " + os_error_text(errno)};
        return StagingDir(pattern);
    }
    StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~StagingDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);  // never follows links
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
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

Status install_bundle(const std::string& body, const BundleUpdateRequest& request,
                      const std::filesystem::path& bundle_dir, EventSink* events, const BundleDeadlines& deadlines) {
    if (request.expected_sha256) {
        Sha256Digest digest;
        digest.update(body);
        const std::string computed = digest.finish_hex();
        if (!digests_equal(*request.expected_sha256, computed))
            return Err{bundle_digest_mismatch_text(*request.expected_sha256, computed)};
    }
    // Nothing is unpacked that could land outside the bundle directory.
    if (auto checked = check_bundle_archive(body); !checked) return checked;

    stage(events, "extract");
    // A fresh directory: no link left by an earlier bundle can be followed while unpacking.
    auto staging = StagingDir::create(bundle_dir);
    if (!staging) return Err{staging.error()};
    if (auto extracted = extract_bundle_archive(body, staging->path()); !extracted) return extracted;

    stage(events, "npm-install");
    ProcessOptions npm_options;
    npm_options.dir = staging->path();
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

    // The complete new bundle takes the old one's place in one step; the old one goes with the
    // staging directory.
    ::chmod(staging->path().c_str(), 0755);
    if (::renameat2(AT_FDCWD, staging->path().c_str(), AT_FDCWD, bundle_dir.c_str(), RENAME_EXCHANGE) != 0)
        return Err{"Bundle konnte nicht an seinen Platz gebracht werden: " + os_error_text(errno)};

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
    auto sink = std::make_shared<MemorySink>();
    client->get(loop_, request.bundle_url, sink, {},
                [this, sink, request, bundle_dir, events, finish](std::optional<HttpFailure> failure) {
                    if (failure) {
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
                        finish(install_bundle(sink->body(), request, bundle_dir, events, deadlines_));
                    });
                });
}

}  // namespace velmora

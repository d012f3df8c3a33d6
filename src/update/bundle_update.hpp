// The bundle update of a Nix-wrapper installation: the dependency bundle (a gzip-compressed tar of
// a Node.js package) streamed into a private temporary file and verified, its listing checked,
// unpacked into a fresh staging directory, its production dependencies installed there with
// `npm ci --omit=dev` (with a deadline), and only when all of that succeeded its entries moved over
// the bundle directory: files of the archive replace files of the same name, everything else there
// (the voice models in models/, the user's own files) stays. The download runs on the HttpLoop
// thread and the rest on the updater's own thread, so no command worker waits for it.
#pragma once

#include "core/events.hpp"
#include "core/process_runner.hpp"
#include "core/result.hpp"
#include "update/http_loop.hpp"
#include "update/update_install.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora {

struct BundleUpdateRequest {
    std::string bundle_url;
    std::optional<std::string> expected_sha256;
};

// How long `npm ci` may run before it is ended and the update fails.
struct BundleDeadlines {
    std::chrono::milliseconds npm{std::chrono::minutes(10)};
};

// A child's end as bundle messages show it: "exit status: {n}", or "signal: {n} ({NAME})" for a
// killed child ("signal: {n}" when the signal has no name).
std::string bundle_exit_text(const ExitStatus& status);

// The environment entries npm never sees: the registry token and the database password.
const std::vector<std::string>& secrets_kept_from_children();

// "Bundle beschädigt oder verändert — nichts wurde installiert (Bundle-SHA256-Mismatch: erwartet {e}, bekommen {c})"
std::string bundle_digest_mismatch_text(const std::string& expected, const std::string& computed);

// The prefixes of the update's temporary names: the archive in the temporary directory
// ("velmora-bundle-{pid}-XXXXXX.tar.gz") and the staging directory beside the bundle directory
// (".velmora-bundle-staging-{pid}-XXXXXX").
inline constexpr const char* kBundleArchivePrefix = "velmora-bundle-";
inline constexpr const char* kBundleStagingPrefix = ".velmora-bundle-staging-";

// A downloaded archive: its file and the SHA-256 digest of its bytes (lower-case hex).
struct DownloadedBundle {
    std::filesystem::path archive;
    std::string digest;
};

// Everything after the download, on the calling thread: digest, listing check, extraction into a
// staging directory beside the bundle directory (beside the folder it leads to, when it is a
// symbolic link, which stays), npm, and the move over it. The stages from "extract" on go to
// `events`. On any failure the bundle directory is as it was and the staging directory is gone.
// `rename` moves the entries (replaceable so a test can make one move fail).
Status install_bundle(const DownloadedBundle& downloaded, const BundleUpdateRequest& request,
                      const std::filesystem::path& bundle_dir, EventSink* events, const BundleDeadlines& deadlines,
                      const RenameFn& rename = rename_path);

// The bundle updates of the process (a managed service): at most one at a time.
class BundleUpdater {
public:
    explicit BundleUpdater(std::shared_ptr<HttpLoop> loop, BundleDeadlines deadlines = {})
        : loop_(std::move(loop)), deadlines_(deadlines) {}
    ~BundleUpdater();
    BundleUpdater(const BundleUpdater&) = delete;
    BundleUpdater& operator=(const BundleUpdater&) = delete;

    // The whole update; `done` is called once, from the loop thread, the updater's thread or at
    // once. Outside Nix-wrapper mode nothing happens and it succeeds. HOME and VELMORA_NIX_WRAPPER
    // come from `env`; the registry account from the process environment.
    void start(const BundleUpdateRequest& request, EventSink* events, const EnvLookup& env,
               std::function<void(Status)> done);

private:
    std::shared_ptr<HttpLoop> loop_;
    BundleDeadlines deadlines_;
    std::mutex mutex_;
    bool busy_ = false;
    std::thread worker_;
};

}  // namespace velmora

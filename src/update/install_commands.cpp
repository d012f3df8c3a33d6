// apply_update, apply_bundle_update and take_restart_failure: typed arguments and services in, the
// install operations.
#include "update/install_commands.hpp"

#include "update/bundle_update.hpp"
#include "update/restart_failure.hpp"
#include "update/restart_host.hpp"
#include "update/update_install.hpp"
#include "update/verified_downloads.hpp"

namespace velmora {

// The two install commands read their typed arguments and services from the Call, take its reply
// function with call.defer() and return Reply::deferred(), so their outcome arrives later through
// that function. Fetching the restart failure has its result at hand and answers directly with a
// value.
Reply cmd_apply_update(Call& call) {
    auto update_path = call.args.get<std::string>("updatePath");
    auto installer = call.service<UpdateInstaller>("installer");
    auto verified = call.service<VerifiedDownloads>("verified");
    auto host = call.service<RestartHost>("restart");
    install_update(call.app, std::move(installer), std::move(verified), std::move(host), &process_env_utf8,
                   std::move(update_path), call.defer());
    return Reply::deferred();
}

Reply cmd_apply_bundle_update(Call& call) {
    BundleUpdateRequest request;
    request.bundle_url = call.args.get<std::string>("bundleUrl");
    request.expected_sha256 = call.args.opt<std::string>("expectedSha256");
    auto updater = call.service<BundleUpdater>("bundleUpdater");
    ReplyFn reply = call.defer();
    // The callback holds its own copy of the reply function, so it can still answer after this
    // command has returned.
    updater->start(request, call.app.events, &process_env_utf8, [reply](Status status) { reply(to_reply(status)); });
    return Reply::deferred();
}

Reply cmd_take_restart_failure(Call& call) {
    auto notice = call.service<RestartFailureNotice>("restartFailure");
    auto text = notice->take();
    // Once the text has been taken, the notice is empty and the page gets a default Json instead
    // of a string.
    return Reply::value(text ? Json(*text) : Json());
}

}  // namespace velmora

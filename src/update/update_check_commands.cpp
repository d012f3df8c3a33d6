// check_for_update and download_update: the registry configuration read afresh from the
// environment for every call, the typed arguments, and the services each needs. Both hold their
// worker while the network answers.
#include "update/update_check_commands.hpp"

#include "update/http_client.hpp"
#include "update/running_build.hpp"
#include "update/update_check.hpp"
#include "update/update_download.hpp"
#include "update/verified_downloads.hpp"

namespace velmora {

Reply cmd_check_for_update(Call& call) {
    auto build = call.service<RunningBuild>("currentVersion");
    auto info = check_for_update(registry_access_from_env(), test_ca_file_from_env(), build->version,
                                 nix_wrapper_mode());
    if (!info) return Reply::error(info.error());
    return Reply::value(to_json(*info));
}

Reply cmd_download_update(Call& call) {
    auto url = call.args.get<std::string>("downloadUrl");
    auto expected = call.args.opt<std::string>("expectedSha256");
    auto verified = call.service<VerifiedDownloads>("verifiedDownloads");

    auto client = RegistryHttpClient::create(registry_access_from_env(), test_ca_file_from_env());
    if (!client) return Reply::error(client.error());

    DownloadTarget target;
    if (!call.app.cache_dir.empty()) target.cache_dir = call.app.cache_dir;
    EventSink* events = call.app.events;
    if (events) target.on_progress = [events](const DownloadProgress& p) { events->emit("update-progress", to_json(p)); };
    target.verified = verified.get();

    auto path = download_update(*client, url, expected, target);
    if (!path) return Reply::error(path.error());
    return Reply::value(Json(path->string()));
}

}  // namespace velmora

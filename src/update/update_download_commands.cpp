// download_update and cancel_update_download: the registry configuration read afresh from the
// environment for every download, the typed arguments, and the services each needs. The download
// runs on the HttpLoop thread; the handler answers later through its deferred reply, so no worker
// waits on the network.
#include "update/update_download_commands.hpp"

#include "update/http_client.hpp"
#include "update/update_download.hpp"
#include "update/verified_downloads.hpp"

namespace velmora {

Reply cmd_download_update(Call& call) {
    auto url = call.args.get<std::string>("downloadUrl");
    auto expected = call.args.opt<std::string>("expectedSha256");
    auto verified = call.service<VerifiedDownloads>("verifiedDownloads");
    auto downloads = call.service<UpdateDownloads>("downloads");

    auto client = RegistryHttpClient::create(registry_access_from_env(), test_ca_file_from_env());
    if (!client) return Reply::error(client.error());

    DownloadTarget target;
    if (!call.app.cache_dir.empty()) target.cache_dir = call.app.cache_dir;
    EventSink* events = call.app.events;
    if (events)
        target.on_progress = [events](const DownloadProgress& p) { events->emit("update-progress", to_json(p)); };
    target.verified = verified.get();

    ReplyFn reply = call.defer();
    downloads->start(*client, url, expected, std::move(target), [reply](Result<std::filesystem::path> path) {
        if (!path) return reply(Reply::error(path.error()));
        reply(Reply::value(Json(path->string())));
    });
    return Reply::deferred();
}

Reply cmd_cancel_update_download(Call& call) {
    auto downloads = call.service<UpdateDownloads>("downloads");
    return Reply::value(Json(downloads->cancel_all() > 0));
}

}  // namespace velmora

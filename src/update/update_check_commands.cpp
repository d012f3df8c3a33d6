// check_for_update: the registry configuration read afresh from the environment for every call and
// the services it needs. The request runs on the HttpLoop thread; the handler answers later through
// its deferred reply, so no worker waits on the network.
#include "update/update_check_commands.hpp"

#include "update/http_client.hpp"
#include "update/http_loop.hpp"
#include "update/running_build.hpp"
#include "update/update_check.hpp"

namespace velmora {

Reply cmd_check_for_update(Call& call) {
    auto build = call.service<RunningBuild>("currentVersion");
    auto loop = call.service<HttpLoop>("httpLoop");
    ReplyFn reply = call.defer();
    check_for_update(loop, registry_access_from_env(), test_ca_file_from_env(), build->version, nix_wrapper_mode(),
                     [reply](Result<UpdateInfo> info) {
                         if (!info) return reply(Reply::error(info.error()));
                         reply(Reply::value(to_json(*info)));
                     });
    return Reply::deferred();
}

}  // namespace velmora

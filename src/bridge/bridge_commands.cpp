// Adapters of the bridge commands: both answer a value, never an error.
#include "bridge/bridge_commands.hpp"

#include "bridge/daemon_process.hpp"

namespace velmora {

Reply cmd_get_bridge_status(Call& call) {
    auto state = call.service<bridge::ClaudeState>("state");
    return Reply::value(bridge::get_bridge_status(*state));
}

Reply cmd_stop_bridge_daemon(Call& call) {
    auto state = call.service<bridge::ClaudeState>("state");
    return Reply::value(Json(bridge::stop_bridge_daemon(*state)));
}

}  // namespace velmora

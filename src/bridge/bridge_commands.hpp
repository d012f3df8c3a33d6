// UI commands of the bridge: its status and stopping the daemon.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_get_bridge_status(Call& call);
Reply cmd_stop_bridge_daemon(Call& call);

}  // namespace velmora

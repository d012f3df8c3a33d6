// Command adapters of the D-Bus calls and the desktop actions.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_dbus_list_actions(Call& call);
Reply cmd_dbus_run_action(Call& call);
Reply cmd_dbus_list_services(Call& call);
Reply cmd_dbus_call(Call& call);

}  // namespace velmora

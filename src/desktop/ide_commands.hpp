// Command adapters of the IDE connector (connect, disconnect, status, call).
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_ide_connect(Call& call);
Reply cmd_ide_disconnect(Call& call);
Reply cmd_ide_status(Call& call);
Reply cmd_ide_call(Call& call);

}  // namespace velmora

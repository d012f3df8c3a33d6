// Command adapters of the virtual X display.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_xvfb_start(Call& call);
Reply cmd_xvfb_stop(Call& call);
Reply cmd_xvfb_status(Call& call);
Reply cmd_xvfb_screenshot(Call& call);

}  // namespace velmora

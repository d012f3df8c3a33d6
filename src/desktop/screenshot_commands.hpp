// Command adapters of the screenshots, the virtual X display and the browser-control note.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_capture_screenshot(Call& call);
Reply cmd_xvfb_start(Call& call);
Reply cmd_xvfb_stop(Call& call);
Reply cmd_xvfb_status(Call& call);
Reply cmd_xvfb_screenshot(Call& call);
Reply cmd_playwright_info(Call& call);

}  // namespace velmora

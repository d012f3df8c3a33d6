// capture_screenshot: the typed argument in, the capture out; it answers later, so no worker
// waits on the capture program.
#include "desktop/screenshot_commands.hpp"

#include "desktop/screenshot_capture.hpp"

namespace velmora {

Reply cmd_capture_screenshot(Call& call) {
    // Absent or null means a selected region.
    bool region = call.args.opt<bool>("region").value_or(true);
    ReplyFn reply = call.defer();
    capture_screenshot(call.app, region, [reply](Result<std::string> image) { reply(to_reply(image)); });
    return Reply::deferred();
}

}  // namespace velmora

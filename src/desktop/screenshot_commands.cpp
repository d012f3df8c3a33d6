// Screenshot, Xvfb and browser-control commands: typed arguments in, the plain operations out.
// Those that wait on child programs answer later; no worker waits meanwhile.
#include "desktop/screenshot_commands.hpp"

#include "desktop/playwright_info.hpp"
#include "desktop/screenshot_capture.hpp"
#include "desktop/xvfb_display.hpp"
#include "desktop/xvfb_screenshot.hpp"
#include "desktop/xvfb_state.hpp"

namespace velmora {

Reply cmd_capture_screenshot(Call& call) {
    // Absent or null means a selected region.
    bool region = call.args.opt<bool>("region").value_or(true);
    ReplyFn reply = call.defer();
    capture_screenshot(call.app, region, [reply](Result<std::string> image) { reply(to_reply(image)); });
    return Reply::deferred();
}

Reply cmd_xvfb_start(Call& call) {
    auto display = call.args.opt<std::uint16_t>("displayNum");
    auto resolution = call.args.opt<std::string>("resolution");
    auto state = call.service<XvfbState>("state");
    ReplyFn reply = call.defer();
    start_xvfb(call.app, std::move(state), display, resolution,
               [reply](Result<XvfbRecord> record) { reply(to_reply(record)); });
    return Reply::deferred();
}

Reply cmd_xvfb_stop(Call& call) { return to_reply(stop_xvfb(*call.service<XvfbState>("state"))); }

Reply cmd_xvfb_status(Call& call) { return to_reply(xvfb_status(*call.service<XvfbState>("state"))); }

Reply cmd_xvfb_screenshot(Call& call) {
    auto display = call.args.opt<std::uint16_t>("displayNum");
    ReplyFn reply = call.defer();
    xvfb_screenshot(call.app, display, [reply](Result<std::string> image) { reply(to_reply(image)); });
    return Reply::deferred();
}

Reply cmd_playwright_info(Call&) { return to_reply(Result<PlaywrightInfo>(playwright_info())); }

}  // namespace velmora

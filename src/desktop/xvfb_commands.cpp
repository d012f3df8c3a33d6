// xvfb_start, xvfb_stop, xvfb_status and xvfb_screenshot: typed arguments in, the display
// operations out. Those that wait on child programs answer later; no worker waits meanwhile.
#include "desktop/xvfb_commands.hpp"

#include "desktop/xvfb_display.hpp"
#include "desktop/xvfb_screenshot.hpp"
#include "desktop/xvfb_state.hpp"

namespace velmora {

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

}  // namespace velmora

// playwright_info: the browser-control note as the command's reply.
#include "desktop/playwright_commands.hpp"

#include "desktop/playwright_info.hpp"

namespace velmora {

Reply cmd_playwright_info(Call&) { return to_reply(Result<PlaywrightInfo>(playwright_info())); }

}  // namespace velmora

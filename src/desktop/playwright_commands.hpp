// Command adapter of the browser-control note.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_playwright_info(Call& call);

}  // namespace velmora

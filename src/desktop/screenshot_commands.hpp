// Command adapter of the desktop screenshot.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_capture_screenshot(Call& call);

}  // namespace velmora

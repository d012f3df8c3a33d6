// get_current_version: the build stamp BUILD_VERSION (YYYYMMDD-HHMM, fixed when the program is built).
#pragma once

#include "core/command.hpp"

namespace velmora {

extern const char* const BUILD_VERSION;

Reply cmd_get_current_version(Call& call);

}  // namespace velmora

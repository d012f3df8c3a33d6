// Command adapter of the version check.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_check_for_update(Call& call);

}  // namespace velmora

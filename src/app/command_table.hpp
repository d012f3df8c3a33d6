// The fixed table of the program's 134 commands.
#pragma once

#include "core/command.hpp"

#include <span>

namespace velmora {

std::span<const CommandEntry> command_table();

}  // namespace velmora

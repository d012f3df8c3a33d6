// Whether a screenshot or display program is installed: `which` with the name as its one argument
// starts and exits with status 0.
#pragma once

#include <string>

namespace velmora {

// False too when `which` itself cannot be started.
bool program_installed(const std::string& name);

}  // namespace velmora

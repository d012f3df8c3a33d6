// Whether a screenshot or display program is installed: `which` with the name as its one argument
// starts and exits with status 0 within a short deadline.
#pragma once

#include "core/app_context.hpp"

#include <functional>
#include <string>

namespace velmora {

// `found` runs on a pool worker with the answer; false too when `which` cannot be started or
// hangs past kProbeTimeout.
void probe_program(AppContext& app, const std::string& name, std::function<void(bool)> found);

}  // namespace velmora

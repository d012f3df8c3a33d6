// The program probe through `which`.
#include "desktop/screenshot_program_probe.hpp"

#include "core/child_wait.hpp"
#include "desktop/desktop_child.hpp"

namespace velmora {

// Reduces a child process's outcome to one yes or no; run.ok() is tested first because the
// time-out flag and status may be read only when there is a result.
void probe_program(AppContext& app, const std::string& name, std::function<void(bool)> found) {
    continue_after_child(app, {"which", name}, desktop::tool_options(desktop::kProbeTimeout, false),
                         [found = std::move(found)](Result<ProcessOutput> run) {
                             found(run.ok() && !run->timed_out && run->status.success());
                         });
}

}  // namespace velmora

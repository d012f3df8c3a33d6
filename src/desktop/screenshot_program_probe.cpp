// The program probe through `which`.
#include "desktop/screenshot_program_probe.hpp"

#include "core/process_runner.hpp"

namespace velmora {

bool program_installed(const std::string& name) {
    ProcessOptions options;
    options.stdout_to = OutputTo::discard;
    options.stderr_to = OutputTo::discard;
    auto run = run_process({"which", name}, options);
    return run.ok() && run->status.success();
}

}  // namespace velmora

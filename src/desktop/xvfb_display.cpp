// Xvfb start, stop and status.
#include "desktop/xvfb_display.hpp"

#include "core/process_runner.hpp"
#include "desktop/screenshot_program_probe.hpp"

#include <csignal>
#include <utility>

namespace velmora {

Result<XvfbRecord> start_xvfb(XvfbState& state, std::optional<std::uint16_t> display,
                              std::optional<std::string> resolution) {
    const std::uint16_t display_num = display.value_or(kDefaultXvfbDisplay);
    std::string geometry = resolution.value_or(kDefaultXvfbResolution);
    if (!program_installed("Xvfb")) return Err{kXvfbNotInstalled};

    ProcessOptions options;
    options.stdin_from = StdinFrom::inherit;
    options.stdout_to = OutputTo::inherit;
    options.stderr_to = OutputTo::inherit;
    auto started = start_detached({"Xvfb", ":" + std::to_string(display_num), "-screen", "0", geometry}, options, true);
    if (!started) return Err{"Xvfb-Start fehlgeschlagen: " + started.error()};

    auto guard = state.lock();
    if (!guard) return std::move(guard).take_error();
    XvfbStateData& data = **guard;
    data.record = XvfbRecord{true, display_num, static_cast<std::uint32_t>(started->pid), std::move(geometry)};
    // An older server's pidfd is closed here; its reaper still collects it when it ends.
    data.server = std::move(started->pidfd);
    return data.record;
}

Result<XvfbRecord> stop_xvfb(XvfbState& state) {
    auto guard = state.lock();
    if (!guard) return std::move(guard).take_error();
    XvfbStateData& data = **guard;
    // False when the server has already ended; nothing else can be reached through its pidfd.
    if (data.record.pid && data.server) (void)send_signal(data.server, SIGTERM);
    data.server.reset();
    data.record.running = false;
    data.record.pid.reset();
    return data.record;
}

Result<XvfbRecord> xvfb_status(XvfbState& state) {
    auto guard = state.lock();
    if (!guard) return std::move(guard).take_error();
    return (**guard).record;
}

}  // namespace velmora

// Xvfb start, stop and status.
#include "desktop/xvfb_display.hpp"

#include "core/process_runner.hpp"
#include "core/timer_wait.hpp"
#include "desktop/screenshot_program_probe.hpp"

#include <poll.h>

#include <csignal>
#include <utility>

namespace velmora {

namespace {

// A pidfd turns readable when its process has ended.
bool has_ended(const UniqueFd& pidfd) {
    // The zero timeout makes this a look, not a wait: 1 means ended, 0 still running. A failing
    // poll returns -1 and counts as not ended.
    pollfd p{pidfd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace

// Probes for Xvfb, starts it, waits `check` and only then takes the lock and writes the record. So
// the earlier failures leave the record untouched, and the lock is not held during the wait.
void start_xvfb(AppContext& app, std::shared_ptr<XvfbState> state, std::optional<std::uint16_t> display,
                const std::optional<std::string>& resolution, const desktop::Done<XvfbRecord>& done,
                std::chrono::milliseconds check) {
    const std::uint16_t display_num = display.value_or(kDefaultXvfbDisplay);
    std::string geometry = resolution.value_or(kDefaultXvfbResolution);
    // A program argument ends at its first NUL byte, so a resolution containing one would reach
    // Xvfb cut short.
    if (auto refused = desktop::nul_refusal("resolution", geometry)) return done(Err{*refused});

    probe_program(app, "Xvfb", [&app, state, display_num, geometry, done, check](bool installed) mutable {
        if (!installed) return done(Err{kXvfbNotInstalled});
        ProcessOptions options;
        options.stdin_from = StdinFrom::inherit;
        options.stdout_to = OutputTo::inherit;
        options.stderr_to = OutputTo::inherit;
        auto started =
            start_detached({"Xvfb", ":" + std::to_string(display_num), "-screen", "0", geometry}, options, true);
        if (!started) return done(Err{"Xvfb-Start fehlgeschlagen: " + started.error()});

        // Keeps the pidfd open across the wait, so the check below looks at this very process even
        // if its pid has been reused.
        auto server = std::make_shared<DetachedProcess>(std::move(*started));
        continue_after(app, check, [state, server, display_num, geometry, done]() mutable {
            if (!server->pidfd || has_ended(server->pidfd))
                return done(Err{"Xvfb-Start fehlgeschlagen: Xvfb hat sich gleich nach dem Start beendet (Display :" +
                                std::to_string(display_num) + " belegt oder Auflösung \"" + geometry +
                                "\" ungültig?)"});
            auto guard = state->lock();
            if (!guard) return done(std::move(guard).take_error());
            XvfbStateData& data = **guard;
            data.record = XvfbRecord{true, display_num, static_cast<std::uint32_t>(server->pid), std::move(geometry)};
            // An older server's pidfd is closed here; its reaper still collects it when it ends.
            data.server = std::move(server->pidfd);
            // `done` runs while `guard` is still held, so it must not take the lock of this state
            // itself.
            done(data.record);
        });
    });
}

// Only sends the signal and does not wait for the server to end. With no server recorded it sends
// nothing and still returns the record as stopped.
Result<XvfbRecord> stop_xvfb(XvfbState& state) {
    auto guard = state.lock();
    if (!guard) return std::move(guard).take_error();
    XvfbStateData& data = **guard;
    // False when the server has already ended; nothing else can be reached through its pidfd.
    if (data.record.pid && data.server) (void)send_signal(data.server, SIGTERM);
    // Dropping the pidfd along with the pid means a second stop finds nothing to signal.
    data.server.reset();
    data.record.running = false;
    data.record.pid.reset();
    return data.record;
}

// Returns a copy made under the lock, so a later start or stop does not change what the caller
// holds.
Result<XvfbRecord> xvfb_status(XvfbState& state) {
    auto guard = state.lock();
    if (!guard) return std::move(guard).take_error();
    return (**guard).record;
}

}  // namespace velmora

// Starting, stopping and reporting the virtual X server (Xvfb) recorded in XvfbState.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"
#include "desktop/desktop_child.hpp"
#include "desktop/xvfb_state.hpp"

#include <chrono>
#include <memory>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kXvfbNotInstalled = "Xvfb nicht installiert. Auf NixOS: nixpkgs.xorg.xvfb";

// How long a started server must stay up before the start counts as done: a display that is taken
// or a resolution Xvfb cannot read ends it at once.
inline constexpr std::chrono::milliseconds kXvfbStartCheck{500};

// Starts `Xvfb :{display} -screen 0 {resolution}` (defaults 1 and "1920x1080x24"; the resolution
// is passed as given) without waiting for it to end. When it still runs `check` later it is
// recorded as the running server and `done` gets the record; when it has ended by then, `done`
// gets an error and the record stays as it was. An earlier server is not checked for nor stopped:
// it keeps running, unknown to the record.
void start_xvfb(AppContext& app, std::shared_ptr<XvfbState> state, std::optional<std::uint16_t> display,
                const std::optional<std::string>& resolution, const desktop::Done<XvfbRecord>& done,
                std::chrono::milliseconds check = kXvfbStartCheck);

// Sends SIGTERM to the recorded server (when there is one and it has not ended) and records it as
// stopped; display and resolution stay.
Result<XvfbRecord> stop_xvfb(XvfbState& state);

Result<XvfbRecord> xvfb_status(XvfbState& state);

}  // namespace velmora

// Starting, stopping and reporting the virtual X server (Xvfb) recorded in XvfbState.
#pragma once

#include "core/result.hpp"
#include "desktop/xvfb_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kXvfbNotInstalled = "Xvfb nicht installiert. Auf NixOS: nixpkgs.xorg.xvfb";

// Starts `Xvfb :{display} -screen 0 {resolution}` (defaults 1 and "1920x1080x24"; the resolution
// is passed as given) without waiting for it, and records it as the running server. An earlier
// server is not checked for nor stopped: it keeps running, unknown to the record.
Result<XvfbRecord> start_xvfb(XvfbState& state, std::optional<std::uint16_t> display,
                              std::optional<std::string> resolution);

// Sends SIGTERM to the recorded server (when there is one and it has not ended) and records it as
// stopped; display and resolution stay.
Result<XvfbRecord> stop_xvfb(XvfbState& state);

Result<XvfbRecord> xvfb_status(XvfbState& state);

}  // namespace velmora

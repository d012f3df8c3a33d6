// The session-start context sent to the daemon once when a window starts ("set-context").
#pragma once

#include "bridge/completion.hpp"
#include "context/context_block.hpp"
#include "core/app_context.hpp"

#include <chrono>

namespace velmora::bridge {

// Pause after a daemon had to be started before the context goes out.
inline constexpr std::chrono::milliseconds kSessionContextSettle{500};

// Builds the session-start context and sends it once as "set-context" (starting or joining the
// daemon when no connection exists, then 500 ms on the runtime's timer). Fails only when the daemon
// cannot be reached; a failed send answers loaded false with 0 tokens. `done` runs on the calling
// thread or, after the pause, on a worker.
void init_sticky_context(AppContext& app, Done<context::StickyContextStatus> done);
// The same, waited for on the calling thread.
Result<context::StickyContextStatus> init_sticky_context(AppContext& app);

}  // namespace velmora::bridge

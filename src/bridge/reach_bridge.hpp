// Reaching the bridge before a request: the one place that starts the daemon for a sender and lets
// a freshly started daemon settle.
#pragma once

#include "core/app_context.hpp"
#include "core/result.hpp"

#include <chrono>
#include <functional>

namespace velmora::bridge {

// Calls next(ok) at once when a connection exists; otherwise starts or joins the daemon (blocking
// the calling worker while it starts) and calls next(ok) `settle` later on the runtime's timer, so
// no worker waits through the pause, or next(error) when the start failed.
void reach_bridge(AppContext& app, std::chrono::milliseconds settle, std::function<void(Status)> next);

}  // namespace velmora::bridge

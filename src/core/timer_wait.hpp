// Continuing after a pause without holding a thread: the runtime's timer carries the wait.
#pragma once

#include "core/app_context.hpp"

#include <chrono>
#include <functional>

namespace velmora {

// Runs `next` on a worker of app.pool once `delay` has passed; no worker is held during the wait.
// Without a pool (a bare context outside the runtime) the calling thread waits and runs it. An
// exception escaping `next` is printed and goes no further (a worker must never die of it).
void continue_after(AppContext& app, std::chrono::milliseconds delay, std::function<void()> next);

}  // namespace velmora

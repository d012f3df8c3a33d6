// Continuing after a child program without holding a thread: the process runner's watch thread
// carries the wait, and the continuation runs on a worker of the pool.
#pragma once

#include "core/app_context.hpp"
#include "core/process_runner.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velmora {

using ChildNext = std::function<void(Result<ProcessOutput>)>;

// Runs `argv` like run_process and, once it has ended, runs `next` with its result on a worker of
// app.pool; no worker is held meanwhile. Without a pool (a bare context outside the runtime) `next`
// runs on a thread of its own. An exception escaping `next` is printed and goes no further.
void continue_after_child(AppContext& app, const std::vector<std::string>& argv, const ProcessOptions& options,
                          ChildNext next);

}  // namespace velmora

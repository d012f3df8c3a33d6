// Child-program waits of asynchronous commands, continued on the worker pool.
#include "core/child_wait.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

// Carries a finished child's result to the continuation, on a pool worker when there is a pool and
// otherwise on a detached thread. Each path goes through run_guarded, because an exception leaving
// a thread's function would end the program.
void run_guarded(const ChildNext& next, Result<ProcessOutput> result) {
    try {
        next(std::move(result));
    } catch (const std::exception& e) {
        std::cerr << "❌ Fortsetzung nach Kindprozess fehlgeschlagen: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "❌ Fortsetzung nach Kindprozess fehlgeschlagen" << std::endl;
    }
}

}  // namespace

void continue_after_child(AppContext& app, const std::vector<std::string>& argv, const ProcessOptions& options,
                          ChildNext next) {
    WorkerPool* pool = app.pool;
    run_process_async(argv, options, [pool, next = std::move(next)](Result<ProcessOutput> result) mutable {
        // Shared: std::function needs a copyable task, and the result may be large.
        auto held = std::make_shared<Result<ProcessOutput>>(std::move(result));
        if (pool) {
            // Moving out empties the shared result, so a task must run at most once.
            pool->post([next, held] { run_guarded(next, std::move(*held)); });
            return;
        }
        try {
            std::thread([next, held] { run_guarded(next, std::move(*held)); }).detach();
        } catch (const std::system_error&) {
            // When no thread can be started, the continuation runs right here, on the thread that
            // delivered the result.
            run_guarded(next, std::move(*held));
        }
    });
}

}  // namespace velmora

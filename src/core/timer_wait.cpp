// Timer-carried pauses of asynchronous commands.
#include "core/timer_wait.hpp"

#include "core/worker_pool.hpp"

#include <exception>
#include <iostream>
#include <thread>

namespace velmora {

namespace {

// Runs a continuation after a delay, on the pool's timer or by sleeping in the caller, and both
// paths end in the same guard that prints an escaping exception.
void run_guarded(const std::function<void()>& next) {
    try {
        next();
    } catch (const std::exception& e) {
        std::cerr << "❌ Fortsetzung nach Pause fehlgeschlagen: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "❌ Fortsetzung nach Pause fehlgeschlagen" << std::endl;
    }
}

}  // namespace

void continue_after(AppContext& app, std::chrono::milliseconds delay, std::function<void()> next) {
    if (app.pool) {
        app.pool->post_after(delay, [next = std::move(next)] { run_guarded(next); });
        return;
    }
    // Reached only without a pool: the caller is blocked for the whole delay, and next has
    // finished on return.
    std::this_thread::sleep_for(delay);
    run_guarded(next);
}

}  // namespace velmora

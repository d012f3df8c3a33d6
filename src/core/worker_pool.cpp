// Growing worker pool and its timer thread.
#include "core/worker_pool.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>

namespace velmora {

// Runs queued tasks on threads that are added on demand, with delays carried by one event-loop
// thread. post queues a task and may add a worker, worker_loop takes tasks in order, and an
// expired timer simply calls post. The queue, thread list, idle count and stop flag share mutex_.
// Shutdown ends the timer thread before the workers.
struct WorkerPool::Timers {
    asio::io_context context;
    // Keeps run() from returning while no timer is pending; it is built from context, so it must
    // be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(context)};
    std::thread thread;
};

WorkerPool::WorkerPool(std::size_t min_workers, std::size_t max_workers)
    : max_workers_(std::max(max_workers, min_workers)), timers_(std::make_unique<Timers>()) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < min_workers; ++i) workers_.emplace_back([this] { worker_loop(); });
    timers_->thread = std::thread([this] { timers_->context.run(); });
}

WorkerPool::~WorkerPool() {
    timers_->work.reset();
    // Delayed tasks whose timers have not fired are dropped. Joining the timer thread before
    // stopping_ is set keeps it from posting to workers that have already left.
    timers_->context.stop();
    if (timers_->thread.joinable()) timers_->thread.join();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // Every worker busy (or already claimed by queued tasks): grow, so one slow command
        // never stalls the others.
        if (idle_ < queue_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { worker_loop(); });
    }
    cv_.notify_one();
}

void WorkerPool::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // The handler holds the timer too, because destroying the last owner would cancel the wait.
    auto timer = std::make_shared<asio::steady_timer>(timers_->context, delay);
    timer->async_wait([this, timer, task = std::move(task)](const std::error_code& ec) mutable {
        if (!ec) post(std::move(task));
    });
}

std::size_t WorkerPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void WorkerPool::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            // A woken worker counts as idle until it holds the lock again, which is why post
            // compares idle_ with the queue length: one idle worker and two queued tasks still add
            // a thread.
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;  // stopping and drained
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();  // tasks catch their own exceptions (the dispatcher wraps every handler)
    }
}

}  // namespace velmora

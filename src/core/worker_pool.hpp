// WorkerPool: runs the asynchronous commands' tasks. Handlers block (SQLite behind one mutex, child
// programs, a bridge start, network calls), so the pool keeps at least `min_workers` threads and
// adds one whenever a task arrives while every worker is busy, up to `max_workers`. Timers run on
// a thread of their own and never occupy a worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t min_workers = 8, std::size_t max_workers = 64);
    ~WorkerPool();  // finishes queued tasks, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    // Runs `task` on a worker after `delay`; the wait itself holds no worker.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task);

    std::size_t worker_count() const;

private:
    void worker_loop();

    const std::size_t max_workers_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;

    // The timers' event loop and its thread; defined in the source file, so the users of the pool
    // do not compile the networking library's headers.
    struct Timers;
    std::unique_ptr<Timers> timers_;
};

}  // namespace velmora

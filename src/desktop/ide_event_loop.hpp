// The one thread that carries the IDE connections: its own GLib main context (pushed as the
// thread's default, so the WebSocket client's sources land there), work handed to it from any
// thread, and the connection objects it keeps alive until they end or the loop stops.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace velmora::ide {

// Shared by the loop thread and everyone who posts to it, so posting stays safe after the thread
// has stopped (the work is then dropped without running).
class IdeEventLoop {
public:
    IdeEventLoop();
    ~IdeEventLoop();
    IdeEventLoop(const IdeEventLoop&) = delete;
    IdeEventLoop& operator=(const IdeEventLoop&) = delete;

    // Runs `work` on the loop thread, always later (never inside the caller, also when the caller
    // is the loop thread itself). Callable from any thread.
    void post(std::function<void()> work);

    // Loop thread only: keeps `object` alive until release() or until the loop stops, when it is
    // dropped on the loop thread.
    void keep(std::shared_ptr<void> object);
    void release(const void* object);

    struct Impl;

private:
    friend class IdeLoopThread;
    std::unique_ptr<Impl> impl_;
};

// Owns the running thread of one IdeEventLoop: starts it, and on destruction stops the loop, drops
// what it keeps and joins.
class IdeLoopThread {
public:
    IdeLoopThread();
    ~IdeLoopThread();
    IdeLoopThread(const IdeLoopThread&) = delete;
    IdeLoopThread& operator=(const IdeLoopThread&) = delete;

    const std::shared_ptr<IdeEventLoop>& loop() const { return loop_; }

private:
    std::shared_ptr<IdeEventLoop> loop_;
    std::thread thread_;
};

}  // namespace velmora::ide

// EventQueue: the EventSink behind every emit. Producers on any thread append to one FIFO and
// never wait for the GUI; the main thread drains it and hands each event to the windows. One FIFO
// keeps each producer's order (and the order of page emits, which arrive on the main thread).
#pragma once

#include "core/events.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace velmora {

struct QueuedEvent {
    std::string name;
    std::string payload_json;
};

class EventQueue : public EventSink {
public:
    // `wake` schedules drain() on the main thread (thread-safe, must not run it inline);
    // `deliver` hands one event to the windows and runs on the main thread.
    using Wake = std::function<void(std::function<void()>)>;
    using Deliver = std::function<void(const QueuedEvent&)>;
    // Runs on the main thread after each drained batch (lets the windows receive a batch in one call).
    using Flush = std::function<void()>;

    EventQueue(Wake wake, Deliver deliver, Flush flush = {});

    bool emit_raw(std::string_view name, std::string payload_json) override;

    // Main thread: delivers everything queued so far, in order.
    void drain();

private:
    Wake wake_;
    Deliver deliver_;
    Flush flush_;
    std::mutex mutex_;
    std::deque<QueuedEvent> queue_;
    bool drain_scheduled_ = false;
};

}  // namespace velmora

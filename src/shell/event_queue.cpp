// One FIFO of events, drained on the main thread.
#include "shell/event_queue.hpp"

#include <utility>

namespace velmora {

EventQueue::EventQueue(Wake wake, Deliver deliver, Flush flush)
    : wake_(std::move(wake)), deliver_(std::move(deliver)), flush_(std::move(flush)) {}

bool EventQueue::emit_raw(std::string_view name, std::string payload_json) {
    if (!is_valid_event_name(name)) return false;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(QueuedEvent{std::string(name), std::move(payload_json)});
        // One pending drain at a time: a burst of events costs one main-loop wake-up.
        if (!drain_scheduled_) drain_scheduled_ = schedule = true;
    }
    if (schedule) wake_([this] { drain(); });
    return true;
}

void EventQueue::drain() {
    std::deque<QueuedEvent> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        drain_scheduled_ = false;
    }
    // Delivery runs without the lock, so a listener's reaction may emit again without deadlock;
    // such events land in the next batch, after this one.
    for (const auto& e : batch) deliver_(e);
    if (flush_) flush_();
}

}  // namespace velmora

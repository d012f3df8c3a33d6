// EventDelivery: hands the drained events to the pages of the open windows, a burst at a time.
// Private to src/shell.
#pragma once

#include "shell/event_queue.hpp"
#include "shell/window_registry_impl.hpp"

#include <cstddef>
#include <string>

namespace velmora {

// A drained burst reaches each page as one call holding a JSON array of [name, payload] pairs
// (one script call per event would keep a streaming page from ever drawing a frame). Names are
// checked event names and payloads are JSON texts, so the array is valid JSON. Main thread only.
class EventDelivery {
public:
    explicit EventDelivery(const WindowRegistry& windows) : windows_(windows) {}

    // Adds one event to the batch; a full batch goes out at once.
    void deliver(const QueuedEvent& e);
    // Sends the batch to every ready page; nothing when it is empty.
    void flush();

private:
    static constexpr std::size_t kBatchEvents = 512;
    static constexpr std::size_t kBatchBytes = 1 << 20;

    const WindowRegistry& windows_;
    std::string batch_;
    std::size_t batched_ = 0;
};

}  // namespace velmora

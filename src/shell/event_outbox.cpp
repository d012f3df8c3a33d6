// The per-page outbox of events: merging into calls, one call in flight.
#include "shell/event_outbox.hpp"

namespace velmora {

void EventOutbox::add(std::string_view encoded) {
    if (waiting_.empty() || waiting_.back().events >= kMaxEvents ||
        waiting_.back().json.size() + encoded.size() >= kMaxBytes) {
        waiting_.push_back(Batch{"[", 0});
    }
    Batch& batch = waiting_.back();
    if (batch.events > 0) batch.json += ',';
    batch.json += encoded;
    ++batch.events;
}

std::optional<std::string> EventOutbox::next() {
    if (in_flight_ || waiting_.empty()) return std::nullopt;
    std::string json = std::move(waiting_.front().json);
    waiting_.pop_front();
    json += ']';
    in_flight_ = true;
    return json;
}

}  // namespace velmora

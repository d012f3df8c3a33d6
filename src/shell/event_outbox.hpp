// EventOutbox: the events waiting for one page. One delivery call is in flight per page at a time,
// and whatever arrives meanwhile is merged into the next call: a page busy with a burst gets a few
// large calls it can draw frames between, instead of a stream of small calls that keeps it from
// drawing at all. Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class EventOutbox {
public:
    // Limits of one call (a single larger event still goes, alone).
    static constexpr std::size_t kMaxEvents = 512;
    static constexpr std::size_t kMaxBytes = 1 << 20;

    // Queues one event, encoded as a JSON array element (`["name",payload]`).
    void add(std::string_view encoded);
    // The JSON array for the next call when none is in flight and something waits; from then on
    // that call counts as in flight. Nothing otherwise.
    std::optional<std::string> next();
    // The call in flight has ended (answered or failed).
    void completed() { in_flight_ = false; }
    // Drops what waits (the page went away or is loading anew).
    void clear() { waiting_.clear(); }

    bool in_flight() const { return in_flight_; }
    bool empty() const { return waiting_.empty(); }

private:
    struct Batch {
        std::string json;  // "[e1,e2" — closed when sent
        std::size_t events = 0;
    };
    std::deque<Batch> waiting_;
    bool in_flight_ = false;
};

}  // namespace velmora

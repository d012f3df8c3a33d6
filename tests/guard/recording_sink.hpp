// An event sink that keeps every emitted event, for asserting names and payloads.
#pragma once

#include "core/events.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing_support {

class RecordingSink : public EventSink {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    bool emit_raw(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), Json::parse(payload_json)});
        raw_.push_back(std::move(payload_json));
        return true;
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Payload texts as sent (key order preserved).
    std::vector<std::string> raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> raw_;
};

}  // namespace velmora::testing_support

// EventSink: broadcasting named events with JSON payloads to every window (backend -> UI).
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace velmora {

// Letters and digits of any script (Unicode Alphabetic and Numeric), '-', '/', ':' and '_'; not
// empty and valid UTF-8.
bool is_valid_event_name(std::string_view name);

class EventSink {
public:
    virtual ~EventSink() = default;
    // Never blocks and may be called from any thread, also while a service lock is held.
    // Events of one producer arrive in the order they were emitted. Returns false for an
    // invalid name (nothing is sent).
    virtual bool emit_raw(std::string_view name, std::string payload_json) = 0;

    bool emit(std::string_view name, const Json& payload) { return emit_raw(name, dump_json(payload)); }
    bool emit(std::string_view name, const OrderedJson& payload) { return emit_raw(name, dump_json(payload)); }
    bool emit(std::string_view name) { return emit_raw(name, "null"); }
};

}  // namespace velmora

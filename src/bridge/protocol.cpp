// Line protocol: the strict BridgeMessage decoder (a record on the core JSON reader), the payload records and
// the request encoder.
#include "bridge/protocol.hpp"

#include "core/args.hpp"
#include "core/json_record_reader.hpp"

#include <limits>

namespace velmora::bridge {

namespace {

// The whole line as one BridgeMessage: an object whose known fields may each occur once.
enum Field { kType, kEvent, kPayload, kId, kResult, kError, kFieldCount };

// The entries must stand in the order of Field: the reader reports a field by its index here and
// assign casts that index back. Swapping two entries in only one of the two lists would store
// values in the wrong member. The `true` marks `type` as required.
constexpr JsonRecordField kFields[kFieldCount] = {{"type", true}, {"event"},  {"payload"},
                                                  {"id"},         {"result"}, {"error"}};

JsonRefusal assign(BridgeMessage& message, std::size_t field, Json v) {
    auto text = [&](std::optional<std::string>& slot) -> JsonRefusal {
        // An explicit null is accepted and leaves the slot empty, so {"type":"x","id":null}
        // decodes like {"type":"x"}.
        if (v.is_null()) return std::nullopt;
        if (!v.is_string()) return json_invalid_type(v, "a string");
        slot = v.get<std::string>();
        return std::nullopt;
    };
    switch (static_cast<Field>(field)) {
        case kType:
            // No null exception here, unlike the optional texts: a null `type` is refused as a
            // wrong type.
            if (!v.is_string()) return json_invalid_type(v, "a string");
            message.type = v.get<std::string>();
            return std::nullopt;
        case kEvent: return text(message.event);
        case kId: return text(message.id);
        case kError: return text(message.error);
        case kPayload:
            if (!v.is_null()) message.payload = std::move(v);
            return std::nullopt;
        case kResult:
            if (!v.is_null()) message.result = std::move(v);
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view line) {
    BridgeMessage message;
    auto error = read_json_record(line, kFields, "BridgeMessage",
                                  [&](std::size_t field, Json v) { return assign(message, field, std::move(v)); });
    // A message filled in part before the error is discarded; the caller gets either a complete
    // record or the error text.
    if (error) return *std::move(error);
    return message;
}

namespace {

// A missing key and a null both give an empty result without touching `bad`; only a wrong type
// sets it. It is never reset, so a caller can read several fields and test it once at the end.
std::optional<std::string> opt_text(const Json& obj, const char* key, bool& bad) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::optional<AgentEvent> agent_event_from_value(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    bool bad = false;
    AgentEvent e;
    e.id = id->get<std::string>();
    e.type = opt_text(v, "type", bad);
    e.task = opt_text(v, "task", bad);
    if (auto c = v.find("code"); c != v.end() && !c->is_null()) {
        // Must be tested before is_number_integer, which also holds for unsigned values:
        // 18446744073709551615 read as a signed 64-bit number would turn into -1 and pass the
        // range check.
        if (c->is_number_unsigned()) {
            auto u = c->get<std::uint64_t>();
            // 2147483647 is the largest code taken; 2147483648 refuses the whole event instead of
            // wrapping to a negative one.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
            e.code = static_cast<std::int32_t>(u);
        } else if (c->is_number_integer()) {
            auto i = c->get<std::int64_t>();
            if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            e.code = static_cast<std::int32_t>(i);
        } else {
            // Fractions and exponents land here too, so 1.0 is refused although its value is
            // whole.
            return std::nullopt;
        }
    }
    if (bad) return std::nullopt;
    return e;
}

std::optional<ToolEvent> tool_event_from_value(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    bool bad = false;
    ToolEvent e;
    e.id = id->get<std::string>();
    e.tool = opt_text(v, "tool", bad);
    e.output = opt_text(v, "output", bad);
    // Any JSON kind is kept as it came, since the shape of `input` is not checked here.
    if (auto in = v.find("input"); in != v.end() && !in->is_null()) e.input = *in;
    if (auto s = v.find("success"); s != v.end() && !s->is_null()) {
        // Only true and false count; 1 or "true" refuses the whole event.
        if (!s->is_boolean()) return std::nullopt;
        e.success = s->get<bool>();
    }
    if (bad) return std::nullopt;
    return e;
}

// Json sorts its keys, so the order in which a caller sets them does not matter: a chat line goes
// out as command, context, id, message, resumeSessionId.
std::string encode_request(const Json& object) { return dump_json(object); }

}  // namespace velmora::bridge

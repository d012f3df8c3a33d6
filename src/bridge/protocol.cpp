// Line protocol: the strict BridgeMessage decoder on the core JSON reader, the payload records and
// the request encoder.
#include "bridge/protocol.hpp"

#include "core/args.hpp"
#include "core/json_reader.hpp"

#include <limits>

namespace velmora::bridge {

namespace {

enum Field { kType, kEvent, kPayload, kId, kResult, kError, kOther };

Field field_of(std::string_view key) {
    if (key == "type") return kType;
    if (key == "event") return kEvent;
    if (key == "payload") return kPayload;
    if (key == "id") return kId;
    if (key == "result") return kResult;
    if (key == "error") return kError;
    return kOther;
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// The whole line as one BridgeMessage: an object whose known fields may each occur once. The
// message object's own keys are checked here; every value inside it is built by the generic
// builder and then assigned to its field.
class MessageReader final : public JsonEvents {
public:
    BridgeMessage message;

    JsonRefusal on_null() override { return value_done(nested_.on_null()); }
    JsonRefusal on_bool(bool v) override { return value_done(nested_.on_bool(v)); }
    JsonRefusal on_number(std::string_view text, JsonNumberValue v) override {
        return value_done(nested_.on_number(text, v));
    }
    JsonRefusal on_string(std::string& v) override { return value_done(nested_.on_string(v)); }

    JsonRefusal begin_object() override {
        if (depth_++ == 0) {
            in_message_ = true;
            return std::nullopt;
        }
        return nested_.begin_object();
    }
    JsonRefusal key(std::string& name) override {
        if (!(in_message_ && depth_ == 1)) return nested_.key(name);
        field_ = field_of(name);
        if (field_ != kOther && seen_[field_]) return "duplicate field `" + name + "`";
        return std::nullopt;
    }
    JsonRefusal end_object() override {
        if (--depth_ == 0 && in_message_) {
            if (!seen_[kType]) return std::string("missing field `type`");
            return std::nullopt;
        }
        return value_done(nested_.end_object());
    }
    JsonRefusal begin_array() override {
        ++depth_;
        return nested_.begin_array();
    }
    JsonRefusal end_array() override {
        --depth_;
        return value_done(nested_.end_array());
    }

private:
    // After a value event: once a whole value is built, it is either the line itself (then it is
    // no object) or a field's value.
    JsonRefusal value_done(JsonRefusal refusal) {
        if (refusal || !nested_.done()) return refusal;
        Json v = nested_.take();
        if (!in_message_) return invalid_type(v, "struct BridgeMessage");
        if (field_ == kOther) return std::nullopt;
        seen_[field_] = true;
        return assign(field_, std::move(v));
    }

    JsonRefusal assign(Field f, Json v) {
        auto text = [&](std::optional<std::string>& slot) -> JsonRefusal {
            if (v.is_null()) return std::nullopt;
            if (!v.is_string()) return invalid_type(v, "a string");
            slot = v.get<std::string>();
            return std::nullopt;
        };
        switch (f) {
            case kType:
                if (!v.is_string()) return invalid_type(v, "a string");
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

    JsonValueBuilder nested_;
    int depth_ = 0;  // containers open around the current event, the message object included
    bool in_message_ = false;
    Field field_ = kOther;
    bool seen_[6] = {false, false, false, false, false, false};
};

}  // namespace

std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view line) {
    MessageReader reader;
    if (auto error = read_json(line, reader)) return *std::move(error);
    return std::move(reader.message);
}

namespace {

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
        if (c->is_number_unsigned()) {
            auto u = c->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
            e.code = static_cast<std::int32_t>(u);
        } else if (c->is_number_integer()) {
            auto i = c->get<std::int64_t>();
            if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            e.code = static_cast<std::int32_t>(i);
        } else {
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
    if (auto in = v.find("input"); in != v.end() && !in->is_null()) e.input = *in;
    if (auto s = v.find("success"); s != v.end() && !s->is_null()) {
        if (!s->is_boolean()) return std::nullopt;
        e.success = s->get<bool>();
    }
    if (bad) return std::nullopt;
    return e;
}

std::string encode_request(const Json& object) { return dump_json(object); }

}  // namespace velmora::bridge

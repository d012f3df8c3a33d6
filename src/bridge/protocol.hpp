// The daemon line protocol as this program reads and writes it: our own decoder of one incoming
// line (BridgeMessage; it rejects duplicate fields, which a stock JSON parser would silently keep
// the last of), the payload records AgentEvent and ToolEvent, and the request-line encoder.
//
// This file depends on nothing but core's JSON reader and value type, so the fuzz target can build it
// with them alone. Lines are checked as UTF-8 (core/utf8.hpp) before they reach the decoder.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::bridge {

// One incoming daemon line.
struct BridgeMessage {
    std::string type;
    std::optional<std::string> event;
    std::optional<Json> payload;  // a JSON null counts as absent
    std::optional<std::string> id;
    std::optional<Json> result;
    std::optional<std::string> error;
};

// Decodes one line. Errors read like "missing field `type` at line 1 column 2",
// "duplicate field `event` at line 1 column 30", "invalid type: integer `5`, expected struct
// BridgeMessage at line 1 column 1", "EOF while parsing a value at line 1 column 0".
std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view line);

struct AgentEvent {
    std::string id;
    std::optional<std::string> type;
    std::optional<std::string> task;
    std::optional<std::int32_t> code;
};

struct ToolEvent {
    std::string id;
    std::optional<std::string> tool;
    std::optional<Json> input;
    std::optional<std::string> output;
    std::optional<bool> success;
};

// nullopt when the payload does not read as the record (missing id, wrong types, code out of range).
std::optional<AgentEvent> agent_event_from_value(const Json& v);
std::optional<ToolEvent> tool_event_from_value(const Json& v);

// The request line for one request without its "\n": compact JSON, keys in ascending byte order.
std::string encode_request(const Json& object);

}  // namespace velmora::bridge

// The daemon line protocol as this program reads and writes it: the line splitter for incoming
// bytes, the strict UTF-8 check, our own decoder of one incoming line (BridgeMessage; it rejects
// duplicate fields, which a stock JSON parser would silently keep the last of), the payload
// records AgentEvent and ToolEvent, and the request-line encoder.
//
// This file depends on nothing but the JSON value type, so the fuzz target can build it alone.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::bridge {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The first `max_bytes` bytes of `s`, shortened to the last whole UTF-8 character.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Cuts a byte stream into lines at "\n", removing it and one "\r" directly before it. Lines have no
// length limit; bytes are copied once into the buffer and scanned once, however the stream is split.
class LineSplitter {
public:
    // Appends a chunk and hands every completed line to on_line(std::string_view), which returns
    // false to stop (the remaining bytes stay buffered). Returns false when stopped.
    template <class F>
    bool feed(std::string_view chunk, F&& on_line) {
        buf_.append(chunk.data(), chunk.size());
        return drain(on_line);
    }
    // End of stream: a last line without "\n" is delivered too (when it is not empty).
    template <class F>
    bool finish(F&& on_line) {
        if (!drain(on_line)) return false;
        if (start_ >= buf_.size()) return true;
        std::string last = buf_.substr(start_);
        buf_.clear();
        start_ = scanned_ = 0;
        return on_line(std::string_view(last));
    }
    std::size_t buffered() const { return buf_.size() - start_; }

private:
    template <class F>
    bool drain(F& on_line) {
        for (;;) {
            std::size_t from = scanned_ > start_ ? scanned_ : start_;
            std::size_t nl = buf_.find('\n', from);
            if (nl == std::string::npos) {
                scanned_ = buf_.size();
                compact();
                return true;
            }
            std::size_t end = nl;
            if (end > start_ && buf_[end - 1] == '\r') --end;
            std::string_view line(buf_.data() + start_, end - start_);
            start_ = nl + 1;
            scanned_ = start_;
            if (!on_line(line)) {
                compact();
                return false;
            }
        }
    }
    // Drops consumed bytes once they are at least half the buffer, so copying stays linear.
    void compact() {
        if (start_ == 0) return;
        if (start_ >= buf_.size()) {
            buf_.clear();
            start_ = scanned_ = 0;
        } else if (start_ * 2 >= buf_.size()) {
            buf_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
    }

    std::string buf_;
    std::size_t start_ = 0;    // first byte of the line being collected
    std::size_t scanned_ = 0;  // bytes already searched for "\n"
};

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

// Any JSON document read by the same reader (for files such as ~/.claude.json): the value, or an
// error text with its position. Repeated keys keep their last value.
std::variant<Json, std::string> parse_json_document(std::string_view text);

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

// The program's one strict JSON reader: RFC 8259 text (UTF-8 already checked by the caller) read
// once, front to back, into events for a handler that builds what it needs (a generic value, a
// record with duplicate-field checks, a tree that keeps number texts). Errors are positioned texts
// such as "expected `,` or `}` at line 1 column 9"; nesting deeper than the limit is refused
// ("recursion limit exceeded"), and so is a number beyond the double range, while a number too
// small for a double reads as zero.
#pragma once

#include "core/json.hpp"
#include "core/json_depth.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// A number's value: an integer when it is written without fraction and exponent and fits, else a
// double (an underflow as a zero of its sign).
using JsonNumberValue = std::variant<std::int64_t, std::uint64_t, double>;

// The handler's answer to an event: nothing to go on, or an error text that ends the read; the
// reader adds the position of the last byte it consumed (the end of the key or value just read).
using JsonRefusal = std::optional<std::string>;

class JsonEvents {
public:
    virtual ~JsonEvents() = default;
    virtual JsonRefusal on_null() = 0;
    virtual JsonRefusal on_bool(bool value) = 0;
    // `text` is the number exactly as written; `value` what it reads as.
    virtual JsonRefusal on_number(std::string_view text, JsonNumberValue value) = 0;
    // Decoded string contents; the handler may move from it.
    virtual JsonRefusal on_string(std::string& value) = 0;
    virtual JsonRefusal begin_object() = 0;
    virtual JsonRefusal key(std::string& name) = 0;
    virtual JsonRefusal end_object() = 0;
    virtual JsonRefusal begin_array() = 0;
    virtual JsonRefusal end_array() = 0;
};

// Reads one whole document (white space around it allowed, nothing else after it). Returns the
// error text, or nothing when the handler saw the whole document.
std::optional<std::string> read_json(std::string_view text, JsonEvents& handler, std::size_t max_depth = kMaxJsonDepth);

// Handler that builds the generic value; a repeated key keeps its last value. Usable on its own or
// as the part of another handler that collects nested values.
class JsonValueBuilder final : public JsonEvents {
public:
    JsonRefusal on_null() override { return put(Json(nullptr)); }
    JsonRefusal on_bool(bool value) override { return put(Json(value)); }
    JsonRefusal on_number(std::string_view text, JsonNumberValue value) override;
    JsonRefusal on_string(std::string& value) override { return put(Json(std::move(value))); }
    JsonRefusal begin_object() override;
    JsonRefusal key(std::string& name) override;
    JsonRefusal end_object() override;
    JsonRefusal begin_array() override;
    JsonRefusal end_array() override;

    // True once a whole value was built; take() hands it over and starts afresh.
    bool done() const { return done_; }
    Json take();

private:
    JsonRefusal put(Json value);

    struct Open {
        Json value;
        std::string key;  // the pending key of an object
    };
    std::vector<Open> open_;
    Json result_;
    bool done_ = false;
};

// The generic value of a document, or the reader's error text.
std::variant<Json, std::string> parse_json_document(std::string_view text);

}  // namespace velmora

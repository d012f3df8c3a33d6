// Reading one JSON document as a record: an object whose known keys may each occur once, every
// value built whole by the generic builder and handed to the caller's assign step; unknown keys
// are read and dropped. The refusals name the problem as the callers' peers expect:
// "invalid type: {what}, expected struct {Record}", "duplicate field `{key}`",
// "missing field `{key}`".
#pragma once

#include "core/json.hpp"
#include "core/json_reader.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

struct JsonRecordField {
    std::string_view name;
    bool required = false;
};

// Called once a known field's whole value is read, with its index in the field list.
using JsonFieldAssign = std::function<JsonRefusal(std::size_t field, Json value)>;

// "invalid type: {description of value}, expected {expected}".
std::string json_invalid_type(const Json& value, std::string_view expected);

// Reads `text` (UTF-8 already checked) as the record `record_type`; the error text, or nothing.
std::optional<std::string> read_json_record(std::string_view text, std::span<const JsonRecordField> fields,
                                            std::string_view record_type, const JsonFieldAssign& assign);

}  // namespace velmora

// JSON aliases shared by every subsystem, and the one safe serialiser (invalid UTF-8 is replaced, never thrown).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

using Json = nlohmann::json;                 // keys sorted byte-wise: generic key/value maps
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order: records with a fixed field order

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
inline std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
inline std::string dump_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace velmora

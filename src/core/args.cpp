// Names JSON values the way argument errors show them.
#include "core/args.hpp"

namespace velmora {

// Scalars are shown with their value, arrays and objects by kind alone, which keeps large
// structures out of the message. Signed and unsigned numbers share the word "integer", since that
// split is only how the JSON library stores them.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + dump_json(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// For the number 5 where text is wanted, the message reads "invalid type: integer `5`, expected a
// string". Args adds the key and command in front.
void throw_invalid_type(const Json& v, std::string_view expected) {
    throw ShapeError("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

}  // namespace velmora

// Argument extraction for commands: one JSON object in, typed values out, with the shell's error wording.
//
// A missing or null required key, or a value of the wrong shape, throws ArgError whose text is
//   invalid args `key` for command `name`: <reason>
// The dispatcher answers that text; the handler body never runs. Unknown keys are ignored. A value
// nested deeper than kMaxJsonDepth is refused ("recursion limit exceeded") before it is converted.
#pragma once

#include "core/json.hpp"
#include "core/json_depth.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora {

// Thrown by Args when an argument is missing or malformed; its text is the reply.
class ArgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown while converting a JSON value to a typed value; carries only the reason
// ("invalid type: string \"5\", expected u32", "missing field `id`").
class ShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "string \"5\"", "integer `5`", "map", ... : how a value is named in shape errors.
std::string describe_json_value(const Json& v);
[[noreturn]] void throw_invalid_type(const Json& v, std::string_view expected);

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_std_vector : std::false_type {};
template <class T, class A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};

// Converts one JSON value to T. Records provide `static T from_json(const Json&)` and read their
// fields with FieldReader (below), which throws ShapeError("missing field `x`") for a missing field.
template <class T>
T parse_value(const Json& v) {
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, OrderedJson>) {
        return OrderedJson::parse(v.dump());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) throw_invalid_type(v, "a string");
        return v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
        return v.get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) throw_invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
        return v.get<T>();
    } else if constexpr (std::is_integral_v<T>) {
        constexpr const char* name = std::is_same_v<T, std::int64_t>    ? "i64"
                                     : std::is_same_v<T, std::int32_t>  ? "i32"
                                     : std::is_same_v<T, std::uint32_t> ? "u32"
                                     : std::is_same_v<T, std::uint64_t> ? "u64"
                                     : std::is_same_v<T, std::uint16_t> ? "u16"
                                     : std::is_same_v<T, std::uint8_t>  ? "u8"
                                                                        : "an integer";
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throw ShapeError("invalid value: integer `" + std::to_string(u) + "`, expected " + name);
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw ShapeError("invalid value: integer `" + std::to_string(i) + "`, expected " + name);
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                    throw ShapeError("invalid value: integer `" + std::to_string(i) + "`, expected " + name);
            }
            return static_cast<T>(i);
        }
        throw_invalid_type(v, name);
    } else if constexpr (is_std_optional<T>::value) {
        if (v.is_null()) return std::nullopt;
        return parse_value<typename T::value_type>(v);
    } else if constexpr (is_std_vector<T>::value) {
        if (!v.is_array()) throw_invalid_type(v, "a sequence");
        T out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(parse_value<typename T::value_type>(item));
        return out;
    } else {
        return T::from_json(v);
    }
}

// Reads the fields of a record object; used inside records' from_json.
class FieldReader {
public:
    explicit FieldReader(const Json& obj, std::string_view expected = "struct") : obj_(obj) {
        if (!obj.is_object()) throw_invalid_type(obj, expected);
    }
    template <class T>
    T req(const char* field) const {
        auto it = obj_.find(field);
        if (it == obj_.end() || (it->is_null() && !is_std_optional<T>::value))
            throw ShapeError(std::string("missing field `") + field + "`");
        return parse_value<T>(*it);
    }
    template <class T>
    std::optional<T> opt(const char* field) const {
        auto it = obj_.find(field);
        if (it == obj_.end() || it->is_null()) return std::nullopt;
        return parse_value<T>(*it);
    }

private:
    const Json& obj_;
};

// The arguments of one command call.
class Args {
public:
    Args(std::string_view command, const Json& object) : command_(command), obj_(object) {}

    // Required argument: missing or null is an error.
    template <class T>
    T get(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) throw ArgError(prefix(key) + "missing required key `" + std::string(key) + "`");
        return convert<T>(key, *v);
    }

    // Required argument that takes any JSON value, null included: only a missing key is an error.
    Json get_any(std::string_view key) const {
        const Json* v = find(key);
        if (!v) throw ArgError(prefix(key) + "missing required key `" + std::string(key) + "`");
        check_depth(key, *v);
        return *v;
    }

    // Optional argument: missing or null both mean "not given".
    template <class T>
    std::optional<T> opt(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        return convert<T>(key, *v);
    }

    // Optional argument without a copy: null when missing or null. The value passed the depth check.
    const Json* opt_ref(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null()) return nullptr;
        check_depth(key, *v);
        return v;
    }

    std::string_view command() const { return command_; }

private:
    const Json* find(std::string_view key) const {
        if (!obj_.is_object()) return nullptr;
        auto it = obj_.find(std::string(key));
        return it == obj_.end() ? nullptr : &*it;
    }
    std::string prefix(std::string_view key) const {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
    }
    void check_depth(std::string_view key, const Json& v) const {
        if (exceeds_json_depth(v)) throw ArgError(prefix(key) + "recursion limit exceeded");
    }
    template <class T>
    T convert(std::string_view key, const Json& v) const {
        check_depth(key, v);
        try {
            return parse_value<T>(v);
        } catch (const ShapeError& e) {
            throw ArgError(prefix(key) + e.what());
        } catch (const nlohmann::json::exception& e) {
            throw ArgError(prefix(key) + e.what());
        }
    }

    std::string_view command_;
    const Json& obj_;
};

}  // namespace velmora

// The process environment's lookups; see env.hpp.
#include "core/env.hpp"

#include "core/utf8.hpp"

#include <cstdlib>

namespace velmora {

// Reads variables through getenv as raw bytes or, after a check, as valid UTF-8 only; a variable
// set to nothing yields an empty string, not none.
std::optional<std::string> valid_utf8_or_none(std::optional<std::string> value) {
    if (value && !unicode::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> process_env_value(const char* name) {
    const char* value = std::getenv(name);
    // Checked first because building a std::string from a null pointer is undefined.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> process_env_utf8(const char* name) { return valid_utf8_or_none(process_env_value(name)); }

}  // namespace velmora

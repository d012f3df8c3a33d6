// The process environment as this program reads it: the lookup type that tests replace with their
// own values, and the real lookups, raw or restricted to valid UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// A variable's value, or none when it is unset. Injected so tests never touch the process
// environment; either real lookup below converts to it.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The value when it is valid UTF-8, else none: the one check behind every UTF-8 reading, also of
// an injected lookup.
std::optional<std::string> valid_utf8_or_none(std::optional<std::string> value);

// The variable's bytes as they are set.
std::optional<std::string> process_env_value(const char* name);

// The variable when it is set and valid UTF-8, else none: for values that end up in JSON, a log
// line or the page, where other bytes could not be carried.
std::optional<std::string> process_env_utf8(const char* name);

}  // namespace velmora

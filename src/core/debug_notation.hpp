// Texts in log lines in debug notation: inside double quotes, with backslash escapes, so a value with
// quotes, line breaks or control characters still reads as one value on one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// `text` inside double quotes: `"` and `\` escaped with a backslash, line feed, carriage return, tab
// and NUL as \n \r \t \0, every other control character (and DEL) as \u{hex}. Other bytes, UTF-8
// included, stay as they are.
std::string quoted_debug(std::string_view text);

// An optional text in the same notation: Some("text") or None.
std::string quoted_debug_optional(const std::optional<std::string>& text);

}  // namespace velmora

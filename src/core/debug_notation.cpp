// The debug notation of texts in log lines.
#include "core/debug_notation.hpp"

#include <cstdio>

namespace velmora {

// Escapes a text byte by byte into a quoted literal and builds the optional form on top of it, so
// a present text None reads Some("None") and stays distinct from a missing one.
std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up cannot turn negative and pass the c < 0x20 test.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string quoted_debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + quoted_debug(std::string_view(*text)) + ")" : std::string("None");
}

}  // namespace velmora

// Event-name rule shared by native emitters and the page-side emit.
#include "core/events.hpp"

#include "core/unicode.hpp"

namespace velmora {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const unicode::Decoded d = unicode::decode_at(name, pos);
        if (!d.valid) return false;
        const char32_t c = d.cp;
        const bool ok = unicode::is_alphanumeric(c) || c == U'-' || c == U'/' || c == U':' || c == U'_';
        if (!ok) return false;
        pos += d.length;
    }
    return true;
}

}  // namespace velmora

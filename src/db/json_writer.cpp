// Direct JSON writer: the fast path for valid UTF-8, nlohmann's serialiser for anything else.
#include "db/json_writer.hpp"

#include "core/json.hpp"

namespace velmora {

namespace {

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
    // Bytes are compared as unsigned char. As a signed char, a byte from 0x80 up would be negative
    // and would pass the ASCII test below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        // Bounds for the second byte only, narrowed for four lead bytes to shut out overlongs,
        // surrogates and values above U+10FFFF. E0 9F 80 fails because 0x9F is below 0xA0, while
        // E2 82 AC passes with the default bounds.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else return false;
        // This must come before p[1] is read: a sequence cut off at the end of the text is invalid
        // and must not be read past.
        if (static_cast<std::size_t>(end - p) < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t i = 2; i < len; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += len;
    }
    return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    // The check runs before anything is appended, so the slow path writes the whole literal,
    // quotes included, and never continues a half-written one.
    if (!valid_utf8(s)) {
        out += dump_json(Json(std::string(s)));
        return;
    }
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flush what precedes the escaped byte, then restart the run after it. For ab"c the quote
        // is at i = 2: ab is appended, run becomes 3, and c follows after the loop.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

void append_chat_message_json(std::string& out, std::string_view id, std::string_view session_id, std::string_view role,
                              std::string_view content, const std::string_view* model, const std::string_view* agent_id,
                              std::string_view timestamp) {
    // Keys and their order must match to_json for ChatMessage, or the two ways of writing a
    // message no longer give the same bytes.
    out += "{\"id\":";
    append_json_string(out, id);
    out += ",\"session_id\":";
    append_json_string(out, session_id);
    out += ",\"role\":";
    append_json_string(out, role);
    out += ",\"content\":";
    append_json_string(out, content);
    out += ",\"model\":";
    if (model) append_json_string(out, *model);
    else out += "null";
    out += ",\"agent_id\":";
    if (agent_id) append_json_string(out, *agent_id);
    else out += "null";
    out += ",\"timestamp\":";
    append_json_string(out, timestamp);
    out += '}';
}

std::string chat_messages_json(const std::vector<ChatMessage>& messages) {
    std::string out = "[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (i) out += ',';
        // The views are named locals because their addresses are passed on. The optional itself
        // decides on null, so a model that is present but empty is written as "".
        const std::string_view model = m.model ? std::string_view(*m.model) : std::string_view();
        const std::string_view agent = m.agent_id ? std::string_view(*m.agent_id) : std::string_view();
        append_chat_message_json(out, m.id, m.session_id, m.role, m.content, m.model ? &model : nullptr,
                                 m.agent_id ? &agent : nullptr, m.timestamp);
    }
    out += ']';
    return out;
}

}  // namespace velmora

// Line protocol: UTF-8 check, the strict BridgeMessage decoder and the request encoder.
#include "bridge/protocol.hpp"

#include "core/args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace velmora::bridge {

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        i += len;
    }
    return true;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the character that crosses the cut.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

namespace {

// The decimal exponent of a JSON number's first significant digit (2 for "123.4", -3 for
// "0.00123e0", 400 for "1" with 400 zeros and "e-0"), saturating far beyond any double's range.
// Only called for numbers that are not zero.
std::int64_t decimal_magnitude(std::string_view number) {
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') ++i;
    std::int64_t int_digits = 0;   // digits before the point, counted from the first nonzero one
    std::int64_t leading_frac_zeros = 0;
    bool seen_nonzero = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        seen_nonzero = seen_nonzero || number[i] != '0';
        if (seen_nonzero) int_digits = std::min(int_digits + 1, kFar);
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (!seen_nonzero && number[i] == '0') leading_frac_zeros = std::min(leading_frac_zeros + 1, kFar);
            seen_nonzero = seen_nonzero || number[i] != '0';
        }
    }
    std::int64_t exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) minus = number[i++] == '-';
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), kFar);
        if (minus) exponent = -exponent;
    }
    const std::int64_t first_digit = int_digits > 0 ? int_digits - 1 : -(leading_frac_zeros + 1);
    return first_digit + exponent;
}

}  // namespace

namespace {

constexpr int kMaxDepth = 128;

struct ParseError {
    std::string text;
};

std::string describe(const Json& v) { return describe_json_value(v); }

enum Field { kType, kEvent, kPayload, kId, kResult, kError, kOther };

Field field_of(std::string_view key) {
    if (key == "type") return kType;
    if (key == "event") return kEvent;
    if (key == "payload") return kPayload;
    if (key == "id") return kId;
    if (key == "result") return kResult;
    if (key == "error") return kError;
    return kOther;
}

// Recursive-descent JSON reader over one line; positions are reported as line and byte column of
// the offending byte (or of the last byte, at the end of the input).
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    std::size_t pos() const { return i_; }
    bool at_end() const { return i_ >= s_.size(); }

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // An error whose offending byte is at index `at` (s_.size() = end of input).
    [[noreturn]] void fail_at(std::size_t at, const std::string& what) const {
        std::size_t line = 1, line_start = 0;
        std::size_t upto = at < s_.size() ? at : s_.size();
        for (std::size_t k = 0; k < upto; ++k)
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        std::size_t column = at < s_.size() ? at - line_start + 1 : s_.size() - line_start;
        throw ParseError{what + " at line " + std::to_string(line) + " column " + std::to_string(column)};
    }
    [[noreturn]] void fail_here(const std::string& what) const { fail_at(i_, what); }
    // Error positioned at the last consumed byte.
    [[noreturn]] void fail_prev(const std::string& what) const { fail_at(i_ == 0 ? 0 : i_ - 1, what); }

    Json value(int depth) {
        skip_ws();
        if (at_end()) fail_here("EOF while parsing a value");
        char c = s_[i_];
        switch (c) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return Json(string());
            case 't': literal("true"); return Json(true);
            case 'f': literal("false"); return Json(false);
            case 'n': literal("null"); return Json(nullptr);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number();
                fail_here("expected value");
        }
    }

    // Reads a string starting at its opening quote.
    std::string string() {
        ++i_;  // opening quote
        std::string out;
        for (;;) {
            std::size_t run = i_;
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
            out.append(s_.data() + run, i_ - run);
            if (at_end()) fail_here("EOF while parsing a string");
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            ++i_;
            if (at_end()) fail_here("EOF while parsing a string");
            char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': append_utf8(out, unicode_escape()); break;
                default: fail_prev("invalid escape");
            }
        }
    }


    // The whole line as one BridgeMessage: an object whose known fields may each occur once.
    BridgeMessage message() {
        skip_ws();
        if (at_end()) fail_here("EOF while parsing a value");
        if (s_[i_] != '{') {
            Json v = value(0);  // its own syntax errors come first
            fail_prev("invalid type: " + describe(v) + ", expected struct BridgeMessage");
        }
        ++i_;
        BridgeMessage m;
        bool seen[6] = {false, false, false, false, false, false};
        skip_ws();
        if (at_end()) fail_here("EOF while parsing an object");
        if (s_[i_] != '}') {
            for (;;) {
                skip_ws();
                if (at_end()) fail_here("EOF while parsing an object");
                if (s_[i_] != '"') fail_here(s_[i_] == '}' ? "trailing comma" : "key must be a string");
                std::string key = string();
                Field f = field_of(key);
                if (f != kOther && seen[f]) fail_prev("duplicate field `" + key + "`");
                skip_ws();
                if (at_end()) fail_here("EOF while parsing an object");
                if (s_[i_] != ':') fail_here("expected `:`");
                ++i_;
                Json v = value(1);
                if (f != kOther) {
                    seen[f] = true;
                    assign(m, f, std::move(v));
                }
                skip_ws();
                if (at_end()) fail_here("EOF while parsing an object");
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (s_[i_] == '}') break;
                fail_here("expected `,` or `}`");
            }
        }
        ++i_;  // closing brace
        if (!seen[kType]) fail_prev("missing field `type`");
        skip_ws();
        if (!at_end()) fail_here("trailing characters");
        return m;
    }

private:
    void assign(BridgeMessage& m, Field f, Json v) {
        auto text = [&](std::optional<std::string>& slot) {
            if (v.is_null()) return;
            if (!v.is_string()) fail_prev("invalid type: " + describe(v) + ", expected a string");
            slot = v.get<std::string>();
        };
        switch (f) {
            case kType:
                if (!v.is_string()) fail_prev("invalid type: " + describe(v) + ", expected a string");
                m.type = v.get<std::string>();
                break;
            case kEvent: text(m.event); break;
            case kId: text(m.id); break;
            case kError: text(m.error); break;
            case kPayload:
                if (!v.is_null()) m.payload = std::move(v);
                break;
            case kResult:
                if (!v.is_null()) m.result = std::move(v);
                break;
            default: break;
        }
    }

    std::uint32_t hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) fail_here("EOF while parsing a string");
            char h = s_[i_++];
            int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) fail_prev("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        return v;
    }

    std::uint32_t unicode_escape() {
        std::uint32_t hi = hex4();
        if (hi >= 0xDC00 && hi <= 0xDFFF) fail_prev("lone leading surrogate in hex escape");
        if (hi < 0xD800 || hi > 0xDBFF) return hi;
        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
            if (i_ + 1 >= s_.size() && (at_end() || s_[i_] == '\\')) fail_at(s_.size(), "EOF while parsing a string");
            fail_prev("unexpected end of hex escape");
        }
        i_ += 2;
        std::uint32_t lo = hex4();
        if (lo < 0xDC00 || lo > 0xDFFF) fail_prev("lone leading surrogate in hex escape");
        return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    void literal(std::string_view word) {
        for (char w : word) {
            if (at_end()) fail_here("EOF while parsing a value");
            if (s_[i_] != w) fail_here("expected ident");
            ++i_;
        }
    }

    Json number() {
        std::size_t start = i_;
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
        }
        if (at_end()) fail_here("EOF while parsing a value");
        if (s_[i_] == '0') {
            ++i_;
            if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') fail_here("invalid number");
        } else if (s_[i_] >= '1' && s_[i_] <= '9') {
            while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        } else {
            fail_here("invalid number");
        }
        bool is_float = false;
        if (!at_end() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            if (at_end()) fail_here("EOF while parsing a value");
            if (!(s_[i_] >= '0' && s_[i_] <= '9')) fail_here("invalid number");
            while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (at_end()) fail_here("EOF while parsing a value");
            if (!(s_[i_] >= '0' && s_[i_] <= '9')) fail_here("invalid number");
            while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        }
        const char* b = s_.data() + start;
        const char* e = s_.data() + i_;
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) return Json(v);
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) return Json(v);
            }
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; only overflow is an error. Which one it is follows from the
            // value's magnitude, not from how its exponent is written ("1" and 400 zeros, then
            // "e-1", is huge).
            if (decimal_magnitude(std::string_view(b, static_cast<std::size_t>(e - b))) >= 0)
                fail_prev("number out of range");
            return Json(negative ? -0.0 : 0.0);
        }
        if (r.ec != std::errc() || !std::isfinite(d)) fail_prev("number out of range");
        return Json(d);
    }

    Json object(int depth) {
        if (depth > kMaxDepth) fail_here("recursion limit exceeded");
        ++i_;
        Json obj = Json::object();
        skip_ws();
        if (at_end()) fail_here("EOF while parsing an object");
        if (s_[i_] == '}') {
            ++i_;
            return obj;
        }
        for (;;) {
            skip_ws();
            if (at_end()) fail_here("EOF while parsing an object");
            if (s_[i_] != '"') fail_here(s_[i_] == '}' ? "trailing comma" : "key must be a string");
            std::string key = string();
            skip_ws();
            if (at_end()) fail_here("EOF while parsing an object");
            if (s_[i_] != ':') fail_here("expected `:`");
            ++i_;
            obj[key] = value(depth);  // a repeated key inside a payload keeps its last value
            skip_ws();
            if (at_end()) fail_here("EOF while parsing an object");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return obj;
            }
            fail_here("expected `,` or `}`");
        }
    }

    Json array(int depth) {
        if (depth > kMaxDepth) fail_here("recursion limit exceeded");
        ++i_;
        Json arr = Json::array();
        skip_ws();
        if (at_end()) fail_here("EOF while parsing a list");
        if (s_[i_] == ']') {
            ++i_;
            return arr;
        }
        for (;;) {
            skip_ws();
            if (!at_end() && s_[i_] == ']') fail_here("trailing comma");
            arr.push_back(value(depth));
            skip_ws();
            if (at_end()) fail_here("EOF while parsing a list");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return arr;
            }
            fail_here("expected `,` or `]`");
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view line) {
    try {
        Reader r(line);
        return r.message();
    } catch (const ParseError& e) {
        return e.text;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::variant<Json, std::string> parse_json_document(std::string_view text) {
    try {
        Reader r(text);
        Json v = r.value(0);
        r.skip_ws();
        if (!r.at_end()) r.fail_here("trailing characters");
        return v;
    } catch (const ParseError& e) {
        return e.text;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

namespace {

std::optional<std::string> opt_text(const Json& obj, const char* key, bool& bad) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

std::optional<AgentEvent> agent_event_from_value(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    bool bad = false;
    AgentEvent e;
    e.id = id->get<std::string>();
    e.type = opt_text(v, "type", bad);
    e.task = opt_text(v, "task", bad);
    if (auto c = v.find("code"); c != v.end() && !c->is_null()) {
        if (c->is_number_unsigned()) {
            auto u = c->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
            e.code = static_cast<std::int32_t>(u);
        } else if (c->is_number_integer()) {
            auto i = c->get<std::int64_t>();
            if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
            e.code = static_cast<std::int32_t>(i);
        } else {
            return std::nullopt;
        }
    }
    if (bad) return std::nullopt;
    return e;
}

std::optional<ToolEvent> tool_event_from_value(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    bool bad = false;
    ToolEvent e;
    e.id = id->get<std::string>();
    e.tool = opt_text(v, "tool", bad);
    e.output = opt_text(v, "output", bad);
    if (auto in = v.find("input"); in != v.end() && !in->is_null()) e.input = *in;
    if (auto s = v.find("success"); s != v.end() && !s->is_null()) {
        if (!s->is_boolean()) return std::nullopt;
        e.success = s->get<bool>();
    }
    if (bad) return std::nullopt;
    return e;
}

std::string encode_request(const Json& object) { return dump_json(object); }

}  // namespace velmora::bridge

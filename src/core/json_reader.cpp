// The strict JSON reader (recursive descent over the text, events to a handler) and the generic
// value builder; see json_reader.hpp.
#include "core/json_reader.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora {

namespace {

// Turns JSON text into handler events in one forward pass, then offers a handler that assembles
// those events into a value. Reader keeps a single index into the text: value() looks at the next
// byte and calls the routine for that token, and object() and array() call value() again for their
// contents. Each event fires after its token is consumed, and a refusal from the handler takes the
// same route as a syntax error: a thrown ReadError, which read_json turns into the returned text.
// JsonValueBuilder keeps a stack of open containers, and put() hangs each finished value on the
// innermost one or makes it the result.
struct ReadError {
    std::string text;
};

// The decimal exponent of a JSON number's first significant digit (2 for "123.4", -3 for
// "0.00123e0", 400 for "1" with 400 zeros and "e-0"), saturating far beyond any double's range.
// Only called for numbers that are not zero.
std::int64_t decimal_magnitude(std::string_view number) {
    // The cap keeps the arithmetic inside 64 bits however many digits the text has: exponent * 10
    // + 9 starts from at most 2^40, and the final sum adds two values of about that size.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    std::size_t i = 0;
    if (i < number.size() && number[i] == '-') ++i;
    std::int64_t int_digits = 0;  // digits before the point, counted from the first nonzero one
    std::int64_t leading_frac_zeros = 0;
    bool seen_nonzero = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        seen_nonzero = seen_nonzero || number[i] != '0';
        // Zeros count only after a nonzero digit, so "100" gives 3 and "0" gives 0.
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
    // With integer digits the first one stands at int_digits - 1; without them it stands just past
    // the leading fraction zeros. "0.05e3" has one such zero, so -2 + 3 = 1, which fits 50.
    const std::int64_t first_digit = int_digits > 0 ? int_digits - 1 : -(leading_frac_zeros + 1);
    return first_digit + exponent;
}

// Positions are reported as line and byte column of the offending byte (or of the last byte, at
// the end of the input).
class Reader {
public:
    Reader(std::string_view s, JsonEvents& h, std::size_t max_depth) : s_(s), h_(h), max_depth_(max_depth) {}

    void document() {
        // Depth is the number of containers already open, so a scalar document stays at 0 and an
        // outermost array or object becomes level 1.
        value(0);
        skip_ws();
        if (!at_end()) fail_here("trailing characters");
    }

private:
    bool at_end() const { return i_ >= s_.size(); }

    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // An error whose offending byte is at index `at` (s_.size() = end of input).
    [[noreturn]] void fail_at(std::size_t at, const std::string& what) const {
        // Line and column are worked out only on failure, by rescanning from the start, so normal
        // reading carries no position bookkeeping beyond the index.
        std::size_t line = 1, line_start = 0;
        std::size_t upto = at < s_.size() ? at : s_.size();
        for (std::size_t k = 0; k < upto; ++k)
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        // At the end of input there is no offending byte, so the column is that of the last byte:
        // "[1," gives column 3. After a final newline it is 0.
        std::size_t column = at < s_.size() ? at - line_start + 1 : s_.size() - line_start;
        throw ReadError{what + " at line " + std::to_string(line) + " column " + std::to_string(column)};
    }
    [[noreturn]] void fail_here(const std::string& what) const { fail_at(i_, what); }
    // Error positioned at the last consumed byte.
    [[noreturn]] void fail_prev(const std::string& what) const { fail_at(i_ == 0 ? 0 : i_ - 1, what); }

    // Turns a handler's refusal into the exception that unwinds all open recursion. Call it only
    // after the token has been consumed, since the position reported is the byte before the index.
    void check(JsonRefusal refusal) const {
        if (refusal) fail_prev(*refusal);
    }

    void value(std::size_t depth) {
        skip_ws();
        if (at_end()) fail_here("EOF while parsing a value");
        char c = s_[i_];
        switch (c) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': {
                // The handler takes a non-const reference and may move the contents away, so the
                // text needs a named local that is not used afterwards.
                std::string text = string();
                return check(h_.on_string(text));
            }
            case 't': literal("true"); return check(h_.on_bool(true));
            case 'f': literal("false"); return check(h_.on_bool(false));
            case 'n': literal("null"); return check(h_.on_null());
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
            // Plain bytes are copied a run at a time. The unsigned cast matters: where char is
            // signed, bytes of multi-byte UTF-8 sequences would be negative and stop the run as if
            // they were control characters.
            std::size_t run = i_;
            while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20)
                ++i_;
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
            // The escape letter is consumed before it is judged, which is why the default case
            // reports the previous byte.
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
                case 'u': unicode::append_utf8(out, unicode_escape()); break;
                default: fail_prev("invalid escape");
            }
        }
    }

    // Reads exactly four hex digits of either case and leaves the index after them; "00e9" builds
    // up 0, 0, 14, 14 * 16 + 9 = 233.
    std::uint32_t hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) fail_here("EOF while parsing a string");
            char h = s_[i_++];
            int d = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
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
            // If the text stops where the second escape could still have followed, including after
            // a lone backslash, the error is an end of input. Any other continuation, such as the
            // closing quote, is a broken pair.
            if (i_ + 1 >= s_.size() && (at_end() || s_[i_] == '\\')) fail_at(s_.size(), "EOF while parsing a string");
            fail_prev("unexpected end of hex escape");
        }
        i_ += 2;
        std::uint32_t lo = hex4();
        if (lo < 0xDC00 || lo > 0xDFFF) fail_prev("lone leading surrogate in hex escape");
        return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    }

    // Checks only the word itself. In "truex" the word passes, and the "x" is then refused by
    // whichever caller expects a separator or the end.
    void literal(std::string_view word) {
        for (char w : word) {
            if (at_end()) fail_here("EOF while parsing a value");
            if (s_[i_] != w) fail_here("expected ident");
            ++i_;
        }
    }

    bool digit_here() const { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; }

    // Checks the JSON grammar by hand before any conversion, because from_chars is laxer: it would
    // accept "01", for instance. The scan also fixes the exact text the handler receives.
    void number() {
        std::size_t start = i_;
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
        }
        if (at_end()) fail_here("EOF while parsing a value");
        if (s_[i_] == '0') {
            ++i_;
            if (digit_here()) fail_here("invalid number");
        } else if (s_[i_] >= '1' && s_[i_] <= '9') {
            while (digit_here()) ++i_;
        } else {
            fail_here("invalid number");
        }
        bool is_float = false;
        if (!at_end() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            if (at_end()) fail_here("EOF while parsing a value");
            if (!digit_here()) fail_here("invalid number");
            while (digit_here()) ++i_;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // An exponent alone makes the number a double, so "1e2" is 100.0 and not an integer.
            is_float = true;
            ++i_;
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (at_end()) fail_here("EOF while parsing a value");
            if (!digit_here()) fail_here("invalid number");
            while (digit_here()) ++i_;
        }
        const std::string_view text = s_.substr(start, i_ - start);
        check(h_.on_number(text, number_value(text, negative, is_float)));
    }

    // Non-negative integers come out as uint64 and negative ones as int64, so 5 and -5 hold
    // different alternatives. An integer that does not fit falls through to the double conversion:
    // 18446744073709551615 is still exact, while one more becomes a rounded double.
    JsonNumberValue number_value(std::string_view text, bool negative, bool is_float) const {
        const char* b = text.data();
        const char* e = b + text.size();
        if (!is_float) {
            if (negative) {
                std::int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) return v;
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) return v;
            }
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        // from_chars gives the same error code for too large and too small and leaves d unset, so
        // the text has to decide: "1e400" has magnitude 400 and is refused, "1e-400" has -400 and
        // becomes zero.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; only overflow is an error. Which one it is follows from the
            // value's magnitude, not from how its exponent is written ("1" and 400 zeros, then
            // "e-1", is huge).
            if (decimal_magnitude(text) >= 0) fail_prev("number out of range");
            return negative ? -0.0 : 0.0;
        }
        if (r.ec != std::errc() || !std::isfinite(d)) fail_prev("number out of range");
        return d;
    }

    void object(std::size_t depth) {
        // Tested before the bracket is consumed or announced, so the error points at the bracket
        // and the handler never sees the container. This bound also limits how deep value(),
        // object() and array() can recurse.
        if (depth > max_depth_) fail_here("recursion limit exceeded");
        ++i_;
        check(h_.begin_object());
        skip_ws();
        if (at_end()) fail_here("EOF while parsing an object");
        // The empty object is settled here, so a "}" met at the top of the loop can only follow a
        // comma.
        if (s_[i_] == '}') {
            ++i_;
            return check(h_.end_object());
        }
        for (;;) {
            skip_ws();
            if (at_end()) fail_here("EOF while parsing an object");
            if (s_[i_] != '"') fail_here(s_[i_] == '}' ? "trailing comma" : "key must be a string");
            std::string name = string();
            check(h_.key(name));
            skip_ws();
            if (at_end()) fail_here("EOF while parsing an object");
            if (s_[i_] != ':') fail_here("expected `:`");
            ++i_;
            // Passes its own depth unchanged; value() adds the level if the member is itself a
            // container.
            value(depth);
            skip_ws();
            if (at_end()) fail_here("EOF while parsing an object");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return check(h_.end_object());
            }
            fail_here("expected `,` or `}`");
        }
    }

    void array(std::size_t depth) {
        if (depth > max_depth_) fail_here("recursion limit exceeded");
        ++i_;
        check(h_.begin_array());
        skip_ws();
        if (at_end()) fail_here("EOF while parsing a list");
        if (s_[i_] == ']') {
            ++i_;
            return check(h_.end_array());
        }
        for (;;) {
            skip_ws();
            // Reached with "]" only after a comma, as the empty array has already returned. End of
            // input is left to value(), so "[1," reports a missing value.
            if (!at_end() && s_[i_] == ']') fail_here("trailing comma");
            value(depth);
            skip_ws();
            if (at_end()) fail_here("EOF while parsing a list");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return check(h_.end_array());
            }
            fail_here("expected `,` or `]`");
        }
    }

    // The text and the handler are borrowed and must outlive the reader.
    std::string_view s_;
    JsonEvents& h_;
    std::size_t max_depth_;
    std::size_t i_ = 0;
};

}  // namespace

// ReadError does not derive from std::exception, hence its own handler. Other standard exceptions,
// including those thrown by the event handler, come back as their bare message without a position.
std::optional<std::string> read_json(std::string_view text, JsonEvents& handler, std::size_t max_depth) {
    try {
        Reader(text, handler, max_depth).document();
        return std::nullopt;
    } catch (const ReadError& e) {
        return e.text;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// ---- the generic value ----------------------------------------------------------------------------

JsonRefusal JsonValueBuilder::on_number(std::string_view, JsonNumberValue value) {
    // The lambda is instantiated per alternative, so the Json is built from the integer or double
    // type the reader chose, with no common type in between.
    return std::visit([this](auto v) { return put(Json(v)); }, value);
}

// The new container stays on the stack, unattached to its parent, until it is closed.
JsonRefusal JsonValueBuilder::begin_object() {
    open_.push_back({Json::object(), {}});
    return std::nullopt;
}

// The key waits in its object's own frame, so containers nested in the value cannot overwrite it.
JsonRefusal JsonValueBuilder::key(std::string& name) {
    open_.back().key = std::move(name);
    return std::nullopt;
}

// The value is moved out before the pop destroys its frame, and put() runs after the pop so that
// the top frame is the parent.
JsonRefusal JsonValueBuilder::end_object() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
}

JsonRefusal JsonValueBuilder::begin_array() {
    open_.push_back({Json::array(), {}});
    return std::nullopt;
}

JsonRefusal JsonValueBuilder::end_array() { return end_object(); }

// Every finished value passes through here. For {"a":[1]}, 1 is appended to the open array, the
// closed array is stored under "a", and the closed object finds no open frame and becomes the
// result.
JsonRefusal JsonValueBuilder::put(Json value) {
    if (open_.empty()) {
        result_ = std::move(value);
        done_ = true;
    } else if (Json& parent = open_.back().value; parent.is_object()) {
        parent[open_.back().key] = std::move(value);  // a repeated key keeps its last value
    } else {
        parent.push_back(std::move(value));
    }
    return std::nullopt;
}

// Clearing the flag lets the same builder collect another value; the moved-from result is
// overwritten by the next one.
Json JsonValueBuilder::take() {
    done_ = false;
    return std::move(result_);
}

std::variant<Json, std::string> parse_json_document(std::string_view text) {
    JsonValueBuilder builder;
    // A complete value may already be built when trailing characters are found, so the error is
    // checked before anything is taken.
    if (auto error = read_json(text, builder)) return *std::move(error);
    return builder.take();
}

}  // namespace velmora

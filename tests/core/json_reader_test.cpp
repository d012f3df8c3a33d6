// The core JSON reader: the events a document produces (numbers with their text and value), the
// handler's refusals positioned at the key or value just read, and the nesting limit.
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::JsonNumberValue;
using velmora::JsonRefusal;

// Writes every event as a short token; refuses the key or string named `refuse`.
class Trace final : public velmora::JsonEvents {
public:
    // The tokens in the order of the events, with one space between them. Only `add` writes here,
    // so a refused key or string leaves no token.
    std::string out;
    // No document in these tests has this control character as a key or string, so nothing is
    // refused until a test sets another value.
    std::string refuse = "\x01";

    JsonRefusal on_null() override { return add("null"); }
    JsonRefusal on_bool(bool v) override { return add(v ? "true" : "false"); }
    JsonRefusal on_number(std::string_view text, JsonNumberValue v) override {
        // The alternative held by the variant shows how the reader classed the number:
        // 18446744073709551615 still arrives as unsigned, one more arrives as a double.
        const char* kind = std::holds_alternative<std::int64_t>(v)    ? "i"
                           : std::holds_alternative<std::uint64_t>(v) ? "u"
                                                                      : "d";
        // std::to_string prints a double with six decimals, so 1.10 becomes "1.100000" while
        // `text` keeps the spelling of the document.
        std::string value = std::visit([](auto x) { return std::to_string(x); }, v);
        return add(std::string(kind) + ":" + std::string(text) + "=" + value);
    }
    JsonRefusal on_string(std::string& v) override {
        if (v == refuse) return "no string " + v;
        return add("'" + v + "'");
    }
    JsonRefusal begin_object() override { return add("{"); }
    JsonRefusal key(std::string& k) override {
        if (k == refuse) return "no key " + k;
        return add(k + ":");
    }
    JsonRefusal end_object() override { return add("}"); }
    JsonRefusal begin_array() override { return add("["); }
    JsonRefusal end_array() override { return add("]"); }

private:
    JsonRefusal add(const std::string& token) {
        out += (out.empty() ? "" : " ") + token;
        return std::nullopt;
    }
};

TEST(JsonReader, EventsCarryNumbersAsWrittenAndStringsDecoded) {
    struct Case {
        std::string text, events;
    } cases[] = {
        {R"( {"a":[1.10,-0,true,null],"b":{}} )", "{ a: [ d:1.10=1.100000 i:-0=0 true null ] b: { } }"},
        {"18446744073709551615", "u:18446744073709551615=18446744073709551615"},
        {"-9223372036854775808", "i:-9223372036854775808=-9223372036854775808"},
        {"18446744073709551616", "d:18446744073709551616=18446744073709551616.000000"},
        {"-1e-400", "d:-1e-400=-0.000000"},
        {R"("a\u00fc\ud83d\ude00\n")", "'aü😀\n'"},
        {"[]", "[ ]"},
    };
    for (const auto& c : cases) {
        Trace t;
        EXPECT_EQ(velmora::read_json(c.text, t), std::nullopt) << c.text;
        EXPECT_EQ(t.out, c.events) << c.text;
    }
}

// Columns count from 1. In the row that refuses the key "bad", column 14 is the closing quote of
// that key, the last character read before the handler was asked. Empty input has no character to
// point at and reports column 0.
TEST(JsonReader, ErrorsArePositionedAndRefusalsPointAtWhatWasJustRead) {
    struct Case {
        std::string text, refuse, error;
    } cases[] = {
        {"{\"a\":1,}", "", "trailing comma at line 1 column 8"},
        {"[1,\n 2 x]", "", "expected `,` or `]` at line 2 column 4"},
        {"1e400", "", "number out of range at line 1 column 5"},
        {"[1] 2", "", "trailing characters at line 1 column 5"},
        {"\"\\ud800\"", "", "unexpected end of hex escape at line 1 column 7"},
        {"", "", "EOF while parsing a value at line 1 column 0"},
        {R"({"ok":1, "bad":2})", "bad", "no key bad at line 1 column 14"},
        {"[\"x\",\n\"bad\"]", "bad", "no string bad at line 2 column 5"},
    };
    for (const auto& c : cases) {
        Trace t;
        // An empty `refuse` in the table means that nothing is refused. Copying it would make the
        // trace refuse an empty key or string.
        if (!c.refuse.empty()) t.refuse = c.refuse;
        EXPECT_EQ(velmora::read_json(c.text, t).value_or("(accepted)"), c.error) << c.text;
    }
}

TEST(JsonReader, NestingUpToTheLimitIsReadOneMoreIsRefused) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // One trace serves all three documents. Its output piles up, but only the returned errors are
    // compared.
    Trace t;
    EXPECT_EQ(velmora::read_json(nested(128), t), std::nullopt);
    EXPECT_EQ(velmora::read_json(nested(129), t).value_or(""), "recursion limit exceeded at line 1 column 129");
    // The error sits at the same column as for 129 levels: reading stops at the first bracket too
    // many, however deep the rest goes.
    EXPECT_EQ(velmora::read_json(nested(100000), t).value_or(""), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, GenericValueKeepsTheLastOfRepeatedKeys) {
    auto v = velmora::parse_json_document(R"({"a":1,"b":[{"c":null}],"a":2})");
    // On failure the variant holds the error text. The streamed std::get is evaluated only when
    // the assertion fails, so it doesn't throw for a parsed document.
    ASSERT_TRUE(std::holds_alternative<velmora::Json>(v)) << std::get<std::string>(v);
    EXPECT_EQ(std::get<velmora::Json>(v), velmora::Json::parse(R"({"a":2,"b":[{"c":null}]})"));
}

}  // namespace

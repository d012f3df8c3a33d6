// The direct JSON writer must give exactly what the general serialiser gives.
#include "db/json_writer.hpp"

#include "core/json.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(JsonWriter, StringsMatchTheGeneralSerialiser) {
    // Covers plain text, the characters JSON must escape, multi-byte UTF-8 and several kinds of
    // malformed UTF-8, since replacing bad bytes is where two writers would most easily differ.
    const std::string cases[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        "\b\f\n\r\t",
        std::string("\x01\x1f\x7f nul:\0:", 12),
        "Ümlaut ✓ 𝄞 emoji 📦",
        "\xff",              // invalid byte
        "ok \xc3",           // truncated sequence
        "\xed\xa0\x80",      // surrogate
        "\xc0\xaf",          // overlong
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "mix \xe2\x82 and \"q\"",
    };
    for (const auto& s : cases) {
        // A new string for each case, so that the comparison sees this case's output alone.
        std::string out;
        append_json_string(out, s);
        EXPECT_EQ(out, dump_json(Json(s))) << ::testing::PrintToString(s);
    }
}

TEST(JsonWriter, MessageListMatchesTheRecordForm) {
    // One message without model and agent and one with both, the second also holding an invalid
    // byte inside a whole record.
    std::vector<ChatMessage> msgs = {
        {"a", "s", "user", "line\n\"x\"", std::nullopt, std::nullopt, "t1"},
        {"b", "s", "assistant", "bad \xff byte", "opus", "agent", "t2"},
    };
    // Ordered JSON keeps the fields in record order, so the text comparison also checks their
    // order.
    OrderedJson expected = OrderedJson::array();
    for (const auto& m : msgs) expected.push_back(OrderedJson(m));
    EXPECT_EQ(chat_messages_json(msgs), dump_json(expected));
    EXPECT_EQ(chat_messages_json({}), "[]");
}

}  // namespace
}  // namespace velmora

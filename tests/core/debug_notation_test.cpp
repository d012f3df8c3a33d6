// Debug notation in log lines: the escapes that keep a value on one line and readable, and the
// optional form.
#include "core/debug_notation.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace velmora {
namespace {

TEST(DebugNotation, QuotesAndEscapesOnlyWhatWouldBreakTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"/home/u/.local/share/velmora/velmora.db", "\"/home/u/.local/share/velmora/velmora.db\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"bell\x07 esc\x1b del\x7f", "\"bell\\u{7} esc\\u{1b} del\\u{7f}\""},
        {"Ümlaut ✓", "\"Ümlaut ✓\""},
        {"'single' and {braces}", "\"'single' and {braces}\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(quoted_debug(in), out) << in;
}

TEST(DebugNotation, OptionalTextIsSomeOrNone) {
    EXPECT_EQ(quoted_debug_optional(std::nullopt), "None");
    EXPECT_EQ(quoted_debug_optional(std::string("claude-1")), "Some(\"claude-1\")");
    EXPECT_EQ(quoted_debug_optional(std::string("a\"\n")), "Some(\"a\\\"\\n\")");
}

}  // namespace
}  // namespace velmora

// Tests of the shared Unicode helper: full lower-casing, White_Space rules, counts, properties and
// the safe handling of invalid UTF-8.
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace u = velmora::unicode;

TEST(UnicodeLower, FullLocaleIndependentLowerCasing) {
    struct Case {
        std::string in, out;
    };
    // Some literals are split after an escape because \x takes in each hex digit that follows:
    // joined, \xAA and "fs." would be read as \xAAf. The last letters row needs context, not a
    // per-character table: the same capital becomes CF 83 at the start of the word and CF 82 at
    // its end.
    const std::vector<Case> cases = {
        {"RM -RF /", "rm -rf /"},
        {"\xC4\xB0", "i\xCC\x87"},  // U+0130 -> i + U+0307 (full, not simple)
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        {"m\xE2\x84\xAA"
         "fs.",
         "mkfs."},  // Kelvin sign U+212A -> k
        {"\xC3\x84RGER \xC3\x9C"
         "BER \xC3\x96L",
         "\xC3\xA4rger \xC3\xBC"
         "ber \xC3\xB6l"},                                         // ÄRGER ÜBER ÖL
        {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ -> ß
        {"I", "i"},                                                // root locale: no dotless ı
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(u::to_lower_full(c.in), c.out) << c.in;
}

TEST(UnicodeLower, InvalidBytesBecomeReplacementCharacter) {
    // FF cannot occur in UTF-8, so it alone becomes U+FFFD (EF BF BD), and the letters on both
    // sides are still lower-cased or kept.
    EXPECT_EQ(u::to_lower_full("A\xFF"
                               "B"),
              "a\xEF\xBF\xBD"
              "b");
    // E2 84 is a correct start of a three-byte character, so both bytes together give one
    // replacement, not two.
    EXPECT_EQ(u::to_lower_full("X\xE2\x84"), "x\xEF\xBF\xBD");  // truncated sequence at the end
}

TEST(UnicodeWhiteSpace, PropertyCoversUnicodeSpacesButNotZeroWidth) {
    for (char32_t cp :
         {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000},
          char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}})
        EXPECT_TRUE(u::is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    // U+200B directly follows U+200A, the last accepted space of its run above, so the two lists
    // pin that edge from both sides.
    for (char32_t cp : {U'a', U'_', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0}})
        EXPECT_FALSE(u::is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(UnicodeWhiteSpace, SplitAndTrim) {
    using W = std::vector<std::string_view>;
    // Leading, trailing and repeated spaces produce no empty parts.
    EXPECT_EQ(u::split_white_space("  cargo   build\t--release \n"), (W{"cargo", "build", "--release"}));
    // Separators of two and three bytes must vanish whole; a split by single bytes would leave
    // parts of them attached to b, c or d.
    EXPECT_EQ(u::split_white_space("a\vb\xC2\x85"
                                   "c\xE3\x80\x80"
                                   "d"),
              (W{"a", "b", "c", "d"}));  // U+000B, U+0085, U+3000
    EXPECT_EQ(u::split_white_space("a\xE2\x80\x8B"
                                   "b"),
              (W{"a\xE2\x80\x8B"
                 "b"}));  // ZWSP is no space
    EXPECT_TRUE(u::split_white_space("").empty());
    // Input made only of spaces, here including U+00A0, gives no parts rather than one empty part.
    EXPECT_TRUE(u::split_white_space(" \t\xC2\xA0 ").empty());

    EXPECT_EQ(u::trim("\v\xC2\x85 text \xC2\x85\v"), "text");
    // Only the ends are trimmed: the space between a and b stays.
    EXPECT_EQ(u::trim("\xC2\xA0"
                      "a b\xE2\x80\xA8"),
              "a b");
    EXPECT_EQ(u::trim(" \xFF "), "\xFF");  // an invalid byte is content, not space
    EXPECT_EQ(u::trim(" \t "), "");
    EXPECT_EQ(u::trim_start("  x "), "x ");
    EXPECT_EQ(u::trim_end("  x "), "  x");
}

TEST(UnicodeCut, ByteCutsNeverSplitACharacter) {
    const std::string s =
        "ab\xE2\x82\xAC"
        "c";  // "ab€c": € occupies bytes 2..4
    // Byte 3 lies inside the three-byte character, so floor steps back to its start at 2 and ceil
    // moves on to its end at 5.
    EXPECT_EQ(u::truncate_bytes_floor(s, 3), "ab");
    EXPECT_EQ(u::truncate_bytes_ceil(s, 3), "ab\xE2\x82\xAC");
    // A limit of 5 is already a character boundary and is kept as it is; one beyond the 6 bytes
    // returns the whole string.
    EXPECT_EQ(u::truncate_bytes_floor(s, 5), "ab\xE2\x82\xAC");
    EXPECT_EQ(u::truncate_bytes_floor(s, 100), s);
}

TEST(UnicodeDecode, InvalidSequencesDecodeSafely) {
    struct Case {
        std::string in;
        std::u32string out;
        bool valid;
    };
    // A broken sequence gives one U+FFFD for its longest correct start, and each byte that fits no
    // start gives its own. ED allows only 80 to 9F next, so ED A0 80 breaks at once and counts
    // three; E2 82 is a correct start and counts one.
    const std::vector<Case> cases = {
        {"a\xC3\xA4", U"a\u00E4", true},
        {"\xF0\x9F\x98\x80", U"\U0001F600", true},
        {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong '/'
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // encoded surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // beyond U+10FFFF
        {"\xE2\x82"
         "x",
         U"\uFFFDx", false},  // truncated, then ASCII survives
        {"\x80", U"\uFFFD", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::decode(c.in), c.out) << c.in;
        EXPECT_EQ(u::is_valid_utf8(c.in), c.valid) << c.in;
        // U+FFFD is an ordinary encodable character, so even broken input must come back as valid
        // UTF-8 after decoding and encoding.
        EXPECT_TRUE(u::is_valid_utf8(u::encode(u::decode(c.in)))) << c.in;
    }
    std::string round;
    // A lone surrogate has no UTF-8 form, so the encoder must append U+FFFD in its place.
    u::append_utf8(round, 0xD800);
    EXPECT_EQ(round, "\xEF\xBF\xBD");
}

TEST(UnicodeProperties, AlphabeticNumericAlphanumeric) {
    struct Case {
        char32_t cp;
        bool alpha, numeric;
    };
    const std::vector<Case> cases = {
        {U'a', true, false},
        {U'Z', true, false},
        {char32_t{0xDF}, true, false},    // ß
        {char32_t{0x4E2D}, true, false},  // 中
        {U'7', false, true},
        {char32_t{0x0663}, false, true},  // Arabic-Indic three
        {char32_t{0x00BD}, false, true},  // ½ (No)
        {char32_t{0x2163}, true, true},   // Roman numeral four: Nl and Alphabetic
        {U'_', false, false},
        {U' ', false, false},
        {U'-', false, false},
        {char32_t{0x1F600}, false, false},
    };
    for (const auto& c : cases) {
        // The cast is needed because C++20 deletes narrow stream output of char32_t; std::hex then
        // shows the code point in its usual notation.
        EXPECT_EQ(u::is_alphabetic(c.cp), c.alpha) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(u::is_numeric(c.cp), c.numeric) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(u::is_alphanumeric(c.cp), c.alpha || c.numeric) << std::hex << static_cast<unsigned>(c.cp);
    }
}

// The ICU-free UTF-8 helpers: the validator and byte cuts, and the decoder agreeing with ICU's on
// every short byte sequence (the maximal-subpart convention the rest of the program relies on).
#include "core/utf8.hpp"

#include <unicode/utf8.h>

#include <gtest/gtest.h>

#include <string>

namespace u = velmora::unicode;

namespace {

TEST(Utf8, ValidatorAndPrefix) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"ü😀€", true},
        {"\xff", false},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xe0\x80\xaf", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases) EXPECT_EQ(u::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(u::truncate_bytes_floor("aü", 2), "a");
    EXPECT_EQ(u::truncate_bytes_floor("aü", 3), "aü");
    EXPECT_EQ(u::truncate_bytes_floor("😀x", 3), "");
}

// Lengths as a JavaScript string counts them: astral characters take two units, a broken sequence one.
TEST(Utf8, Utf16Length) {
    struct Case {
        std::string bytes;
        std::size_t units;
    } cases[] = {
        {"", 0}, {"plain", 5}, {"ü€", 2}, {"😀x", 3}, {"\xff\xfe", 2}, {"a\xe2\x82", 2}, {std::string("a\0b", 3), 3},
    };
    for (const auto& c : cases) EXPECT_EQ(u::utf16_length(c.bytes), c.units) << c.bytes;
}

// What ICU reads at the start of `s`: the code point (or U+FFFD) and the bytes it took.
u::Decoded icu_decode(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
    if (c < 0) return {u::kReplacementChar, static_cast<std::size_t>(i), false};
    return {static_cast<char32_t>(c), static_cast<std::size_t>(i), true};
}

void expect_same_as_icu(const std::string& s) {
    const u::Decoded ours = u::decode_at(s, 0), icu = icu_decode(s);
    ASSERT_TRUE(ours.cp == icu.cp && ours.length == icu.length && ours.valid == icu.valid)
        << std::hex << "bytes " << static_cast<int>(static_cast<unsigned char>(s[0])) << " ... length " << s.size()
        << ": ours " << static_cast<std::uint32_t>(ours.cp) << "/" << ours.length << ", ICU "
        << static_cast<std::uint32_t>(icu.cp) << "/" << icu.length;
}

TEST(Utf8, DecoderAgreesWithIcuOnEverySequenceUpToThreeBytesAndTheEdgesOfFour) {
    std::string s;
    for (int a = 0; a < 256; ++a) {
        expect_same_as_icu(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b) {
            expect_same_as_icu({static_cast<char>(a), static_cast<char>(b)});
            if (a < 0xC0) continue;  // a lone continuation or ASCII lead never reads further
            for (int c = 0; c < 256; ++c) {
                expect_same_as_icu({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                if (a < 0xF0) continue;
                for (int d : {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF})
                    expect_same_as_icu(
                        {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
            }
        }
    }
}

}  // namespace

// UTF-8 decoding, encoding, validation and byte-safe cutting without ICU (so small tools such as the
// fuzz targets can link it alone). The Unicode properties and case rules live in core/unicode.hpp,
// which includes this header.
//
// Every function takes UTF-8 text and never throws on bad input: an invalid or truncated byte
// sequence decodes as one U+FFFD per maximal ill-formed subpart (the WHATWG/ICU convention), so
// counts and cuts stay well defined.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point and the bytes it occupied.
struct Decoded {
    char32_t cp;         // U+FFFD for an invalid sequence
    std::size_t length;  // bytes consumed, at least 1 when input remains
    bool valid;          // false when the bytes were not well-formed UTF-8
};

// Decodes the code point that starts at byte `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);

// All code points of the text in order (invalid sequences as U+FFFD).
std::u32string decode(std::string_view text);

// UTF-8 encoding of one code point (surrogates and values beyond U+10FFFF encode as U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string encode(std::u32string_view text);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Calls fn(char32_t cp, std::size_t byte_offset, std::size_t byte_length) for every code point.
template <class Fn>
void for_each_code_point(std::string_view text, Fn&& fn) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        Decoded d = decode_at(text, pos);
        fn(d.cp, pos, d.length);
        pos += d.length;
    }
}

// The text's length in UTF-16 code units (what a JavaScript string's length counts): two for a code
// point beyond U+FFFF, one for any other, an invalid sequence counting as its U+FFFD.
std::size_t utf16_length(std::string_view text);

// The longest prefix of at most max_bytes bytes that does not split a character.
std::string_view truncate_bytes_floor(std::string_view text, std::size_t max_bytes);
// The shortest prefix of at least max_bytes bytes that does not split a character (the whole text
// when it is shorter).
std::string_view truncate_bytes_ceil(std::string_view text, std::size_t max_bytes);

}  // namespace velmora::unicode

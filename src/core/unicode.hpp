// Unicode text rules shared by every subsystem, on ICU with the root locale: full lower-casing,
// White_Space splitting and trimming, code-point counts, character properties and UTF-8 decoding.
//
// Every function takes UTF-8 text and never throws on bad input: an invalid or truncated byte
// sequence decodes as one U+FFFD per maximal ill-formed subpart (the WHATWG/ICU convention), so
// counts and splits stay well defined. Lower-casing is locale-independent on purpose: the program's
// results must not change with the user's locale (no Turkish dotless-i rule, no towlower).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point and the bytes it occupied.
struct Decoded {
    char32_t cp;        // U+FFFD for an invalid sequence
    std::size_t length; // bytes consumed, at least 1 when input remains
    bool valid;         // false when the bytes were not well-formed UTF-8
};

// Decodes the code point that starts at byte `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);

// All code points of the text in order (invalid sequences as U+FFFD).
std::u32string decode(std::string_view text);

// UTF-8 encoding of one code point (surrogates and values beyond U+10FFFF encode as U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string encode(std::u32string_view text);

// True when the text is well-formed UTF-8.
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

// Number of code points (an invalid sequence counts as one per replacement character).
std::size_t code_point_count(std::string_view text);

// The longest prefix of at most max_bytes bytes that does not split a character.
std::string_view truncate_bytes_floor(std::string_view text, std::size_t max_bytes);
// The shortest prefix of at least max_bytes bytes that does not split a character (the whole text
// when it is shorter).
std::string_view truncate_bytes_ceil(std::string_view text, std::size_t max_bytes);
// The first max_chars code points.
std::string_view truncate_code_points(std::string_view text, std::size_t max_chars);

// Full, locale-independent lower-casing (root locale): "İ" (U+0130) becomes "i" + U+0307, the
// Kelvin sign U+212A becomes "k", "ẞ" becomes "ß". The result may be longer than the input.
// Invalid bytes come out as U+FFFD.
std::string to_lower_full(std::string_view text);
// Full upper-casing in the root locale ("ß" becomes "SS").
std::string to_upper_full(std::string_view text);

// Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);    // Alphabetic property
bool is_numeric(char32_t cp);       // general category N* (Nd, Nl, No)
bool is_alphanumeric(char32_t cp);  // alphabetic or numeric
bool is_lowercase(char32_t cp);     // Lowercase property
bool is_uppercase(char32_t cp);     // Uppercase property

// The words between runs of White_Space; leading and trailing white space yield no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text without leading and trailing White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace velmora::unicode

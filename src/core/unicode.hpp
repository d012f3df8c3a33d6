// Unicode text rules shared by every subsystem, on ICU with the root locale: full lower-casing,
// White_Space splitting and trimming and character properties. UTF-8 decoding, counts and cuts come
// from core/utf8.hpp (ICU-free), included here.
//
// Every function takes UTF-8 text and never throws on bad input: an invalid or truncated byte
// sequence decodes as one U+FFFD per maximal ill-formed subpart (the WHATWG/ICU convention), so
// counts and splits stay well defined. Lower-casing is locale-independent on purpose: the program's
// results must not change with the user's locale (no Turkish dotless-i rule, no towlower).
#pragma once

#include "core/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::unicode {

// Full, locale-independent lower-casing (root locale): "İ" (U+0130) becomes "i" + U+0307, the
// Kelvin sign U+212A becomes "k", "ẞ" becomes "ß". The result may be longer than the input.
// Invalid bytes come out as U+FFFD.
std::string to_lower_full(std::string_view text);

// Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);    // Alphabetic property
bool is_numeric(char32_t cp);       // general category N* (Nd, Nl, No)
bool is_alphanumeric(char32_t cp);  // alphabetic or numeric

// The words between runs of White_Space; leading and trailing white space yield no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text without leading and trailing White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace velmora::unicode

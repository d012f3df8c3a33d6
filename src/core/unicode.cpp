// Unicode properties, case rules and White_Space handling on ICU (root locale); see unicode.hpp.
#include "core/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace velmora::unicode {

namespace {

// ICU's UTF-8 conversion replaces ill-formed sequences with U+FFFD. Texts beyond the int32 range of
// ICU's string lengths are converted in slices cut at character boundaries.
icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

template <class Fn>
std::string map_case(std::string_view text, Fn&& fn) {
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::string_view part = truncate_bytes_floor(text, kSlice);
        if (part.empty()) part = text.substr(0, 1);
        icu::UnicodeString u = from_utf8(part);
        fn(u);
        u.toUTF8String(out);
        text.remove_prefix(part.size());
    }
    return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    return map_case(text, [](icu::UnicodeString& u) { u.toLower(icu::Locale::getRoot()); });
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0; }
bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool in_word = false;
    for_each_code_point(text, [&](char32_t cp, std::size_t off, std::size_t) {
        bool ws = is_white_space(cp);
        if (ws && in_word) {
            words.push_back(text.substr(start, off - start));
            in_word = false;
        } else if (!ws && !in_word) {
            start = off;
            in_word = true;
        }
    });
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        Decoded d = decode_at(text, pos);
        if (!d.valid || !is_white_space(d.cp)) break;
        pos += d.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Walk forward, remembering where the last non-white-space character ended: decoding backwards
    // through possibly invalid bytes is not well defined.
    std::size_t end = 0;
    for_each_code_point(text, [&](char32_t cp, std::size_t off, std::size_t len) {
        if (!is_white_space(cp)) end = off + len;
    });
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace velmora::unicode

// UTF-8 decoding, encoding and cutting by the well-formed byte table of the Unicode standard; see utf8.hpp.
#include "core/utf8.hpp"

#include <cstdint>

namespace velmora::unicode {

namespace {

// The allowed range of the first continuation byte after a lead byte; the later ones are 80..BF.
struct LeadRule {
    std::size_t length;
    std::uint8_t second_lo, second_hi;
    char32_t bits;
};

// Fills rule from a lead byte, or returns false for one that cannot start a multi-byte sequence: a
// stray continuation byte, C0 and C1 (overlong forms only) and F5 upward (beyond U+10FFFF).
bool lead_rule(std::uint8_t c, LeadRule& rule) {
    if (c >= 0xC2 && c <= 0xDF) rule = {2, 0x80, 0xBF, c & 0x1Fu};
    else if (c == 0xE0) rule = {3, 0xA0, 0xBF, c & 0x0Fu};
    else if (c == 0xED) rule = {3, 0x80, 0x9F, c & 0x0Fu};
    else if (c >= 0xE1 && c <= 0xEF) rule = {3, 0x80, 0xBF, c & 0x0Fu};
    else if (c == 0xF0) rule = {4, 0x90, 0xBF, c & 0x07u};
    else if (c == 0xF4) rule = {4, 0x80, 0x8F, c & 0x07u};
    else if (c >= 0xF1 && c <= 0xF3) rule = {4, 0x80, 0xBF, c & 0x07u};
    else return false;
    return true;
}

}  // namespace

Decoded decode_at(std::string_view text, std::size_t pos) {
    // Length 0 occurs only here, so a loop that advances by length must test pos against the size
    // first or it would never end.
    if (pos >= text.size()) return {kReplacementChar, 0, false};
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + pos);
    const std::size_t left = text.size() - pos;
    if (s[0] < 0x80) return {s[0], 1, true};
    LeadRule rule{};
    if (!lead_rule(s[0], rule)) return {kReplacementChar, 1, false};
    char32_t cp = rule.bits;
    // A sequence cut short or broken by a byte out of range is invalid as far as it went: the
    // bytes consumed so far form one maximal ill-formed subpart.
    for (std::size_t k = 1; k < rule.length; ++k) {
        if (k >= left) return {kReplacementChar, k, false};
        const std::uint8_t lo = k == 1 ? rule.second_lo : 0x80;
        const std::uint8_t hi = k == 1 ? rule.second_hi : 0xBF;
        // The offending byte is not consumed, since it may start a character itself: E2 41 yields
        // U+FFFD of length 1, then "A".
        if (s[k] < lo || s[k] > hi) return {kReplacementChar, k, false};
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (s[k] & 0x3Fu);
    }
    return {cp, rule.length, true};
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    // Enough for any input, as each code point takes at least one byte.
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t cp, std::size_t, std::size_t) { out.push_back(cp); });
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Replacing these first means the branches below cannot emit ill-formed output.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // The lead byte carries the high bits and its marker, the next byte the low six: U+00E9
        // becomes C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII runs are the common case: skip them without decoding.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        Decoded d = decode_at(text, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++units;
            ++pos;
            continue;
        }
        Decoded d = decode_at(text, pos);
        // Values above U+FFFF need a surrogate pair. An invalid sequence was decoded to U+FFFD and
        // so adds one unit.
        units += d.cp > 0xFFFF ? 2 : 1;
        pos += d.length;
    }
    return units;
}

// Characters are walked from the start, so the cost grows with max_bytes. For "aé" (three bytes)
// and a limit of 2, "é" would end at 3, so only "a" is kept.
std::string_view truncate_bytes_floor(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t next = end + decode_at(text, end).length;
        if (next > max_bytes) break;
        end = next;
    }
    return text.substr(0, end);
}

std::string_view truncate_bytes_ceil(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The character that crosses the limit is kept whole: "aé" with a limit of 2 goes from 1 to 3
    // and returns all three bytes. A limit of 0 returns an empty view.
    std::size_t end = 0;
    while (end < max_bytes) end += decode_at(text, end).length;
    return text.substr(0, end);
}

}  // namespace velmora::unicode

// Base64: encoding three bytes to four characters at a time, and decoding that refuses anything but
// the canonical standard form.
#include "core/base64.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace velmora {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Real symbol values run from 0 to 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

// Inverts the alphabet: 'A' maps to 0 and '/' to 63. With 256 entries, any byte can be an index
// without a range check.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kTable = make_table();

std::string invalid_byte(unsigned char byte, std::size_t offset) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", byte);
    return std::string("invalid byte ") + hex + " at offset " + std::to_string(offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char stops bytes from 0x80 upwards being sign-extended and
    // spilling into their neighbours' bits.
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" becomes 0x4D616E, which splits into 19, 22, 5 and 46, or "TWFu".
        unsigned n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // The missing bytes count as zero and '=' fills the group: "M" gives "TQ==" and "Ma" gives
        // "TWE=".
        unsigned n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0u);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Each byte string has just one accepted text. "TQ==" decodes to "M", but "TR==" fails because its
// last symbol leaves nonzero spare bits. Empty text decodes to an empty string.
Result<std::string> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return Err{"invalid length " + std::to_string(text.size())};
    std::size_t padding = 0;
    // The length check above guarantees at least four characters here, so looking at the
    // second-last one is within bounds.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t symbols = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Trailing padding is already excluded, so an '=' met here is misplaced, as in "T=Q=" at
        // offset 1.
        if (byte == '=') return Err{std::string("invalid padding")};
        const std::uint8_t value = kTable[byte];
        if (value == kInvalid) return Err{invalid_byte(byte, i)};
        // Old bits simply shift out of the top. Only the lowest bit_count bits are still pending,
        // and at most 12 are held before a byte is taken.
        bits = (bits << 6) | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    // Bits left over from the last symbol must be zero, or two texts would decode alike.
    if ((bits & ((1u << bit_count) - 1)) != 0)
        return Err{"invalid trailing bits at offset " + std::to_string(symbols - 1)};
    return out;
}

}  // namespace velmora

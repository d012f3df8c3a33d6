// Strict base64 decoding of recordings: standard alphabet, "=" padding, no line breaks.
#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace velmora {

// The decoded bytes, or a description of the first fault ("invalid byte 0x21 at offset 4",
// "invalid length 5", "invalid padding", "invalid trailing bits at offset 3").
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace velmora

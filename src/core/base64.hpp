// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks): encoding for screenshots and
// speech in replies and the Basic credentials of registry requests; strict decoding of recordings.
#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or a description of the first fault ("invalid byte 0x21 at offset 4",
// "invalid length 5", "invalid padding", "invalid trailing bits at offset 3"). Only the canonical
// form is accepted.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace velmora

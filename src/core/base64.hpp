// Standard base64 encoding (RFC 4648 alphabet, "=" padding, no line breaks): screenshots and speech
// in replies, and the Basic credentials of registry requests.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view bytes);

}  // namespace velmora

// The default window icon (icons/32x32.png), embedded into the binary at build time.
#pragma once

#include <span>

namespace velmora {

std::span<const unsigned char> default_icon_png();

}  // namespace velmora

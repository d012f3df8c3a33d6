// Locale-independent operating-system error texts.
#include "core/os_error.hpp"

#include <cstring>

namespace velmora {

std::string os_error_text(int err) {
    const char* desc = ::strerrordesc_np(err);
    std::string text = desc ? desc : "Unknown error " + std::to_string(err);
    return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace velmora

// UUID v4 text from libuuid's random generator.
#include "core/uuid.hpp"

#include <uuid/uuid.h>

namespace velmora {

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

}  // namespace velmora

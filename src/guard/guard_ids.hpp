// Fresh random ids for guard-rail rules and audit rows.
#pragma once

#include <uuid/uuid.h>

#include <string>

namespace velmora::guard_detail {

// A random version 4 UUID in its lower-case hyphenated text form.
inline std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text);
}

}  // namespace velmora::guard_detail

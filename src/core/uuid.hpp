// Random version 4 UUIDs in their lower-case hyphenated text form: the ids of sessions, rules,
// audit rows, queue entries and archive rows.
#pragma once

#include <string>

namespace velmora {

std::string new_uuid_v4();

}  // namespace velmora

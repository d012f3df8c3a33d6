// Nesting depth of JSON values that come from outside: the limit every page argument and payload
// is held to before anything copies, compares or serialises it (those walk values recursively).
#pragma once

#include "core/json.hpp"

#include <cstddef>

namespace velmora {

// The one nesting limit for outside JSON: page arguments, payloads and every text the strict reader reads.
inline constexpr std::size_t kMaxJsonDepth = 128;

// True when `value` nests arrays/objects more than `limit` levels deep (a scalar is 0 levels,
// `[]` is 1, `[{}]` is 2). Walks without recursion, so any depth is safe to ask about.
bool exceeds_json_depth(const Json& value, std::size_t limit = kMaxJsonDepth);

}  // namespace velmora

// The error tracker: how often the same tool error came back, one row per error key in the local
// database's error_tracker table, and its link to a knowledge entry.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::knowledge {

// Counts one occurrence (insert or increment) and gives [count, linked id or null].
Result<Json> track_error(Database& db, const std::string& error_hash, const std::string& error_message,
                         const std::string& tool);
// Links a tracked error to a knowledge entry (a key never tracked changes nothing).
Status set_error_kb_pattern(Database& db, const std::string& error_hash, std::int64_t kb_pattern_id);
// The most frequent errors as [hash, message, tool, count, linked id or null] arrays.
Result<Json> get_error_stats(Database& db, std::uint64_t limit);

}  // namespace velmora::knowledge

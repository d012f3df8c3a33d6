// Strict column reads for the context stores: a column of the wrong type, a NULL where a value is
// required, or an integer out of the field's range fails the row (and so the whole listing).
#pragma once

#include "core/result.hpp"
#include "db/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::context {

Result<std::string> read_text(const sqlite::Statement& s, int col);
// NULL gives nothing; any other non-text value fails.
Result<std::optional<std::string>> read_opt_text(const sqlite::Statement& s, int col);
// An INTEGER column within [min, max].
Result<std::int64_t> read_int(const sqlite::Statement& s, int col, std::int64_t min, std::int64_t max);

}  // namespace velmora::context

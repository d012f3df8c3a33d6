// The context tables (sticky context, compaction archive, context failures) and the idempotent
// batch that creates them. They are not part of the start-up schema: every context operation, and
// the project switch, runs this batch before it touches them.
#pragma once

#include "db/sqlite.hpp"

namespace velmora {

// The batch: CREATE TABLE / CREATE INDEX IF NOT EXISTS only, so running it again changes nothing.
extern const char* const kContextSchemaSql;

// Runs the batch on a connection whose lock the caller holds. A failure is dropped: the caller's
// next statement then reports its own error.
void ensure_context_schema(sqlite::Connection& conn);

}  // namespace velmora

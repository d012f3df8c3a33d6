// Context schema batch.
#include "db/context_schema.hpp"

namespace velmora {

// Creates the three context tables and their two session indexes on demand, apart from the
// start-up schema; session_id carries no foreign key here, so deleting a session leaves these rows
// in place.
const char* const kContextSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS sticky_context (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    priority INTEGER DEFAULT 2,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS compacting_archive (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    extracted_at TEXT NOT NULL,
    decisions TEXT,
    open_questions TEXT,
    key_insights TEXT,
    mentioned_files TEXT,
    mentioned_tools TEXT
);
CREATE INDEX IF NOT EXISTS idx_archive_session ON compacting_archive(session_id);
CREATE TABLE IF NOT EXISTS context_failures (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    context_type TEXT NOT NULL,
    expected TEXT,
    actual TEXT,
    resolved INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_failures_session ON context_failures(session_id);
)sql";

// Discarding the result lets callers run the batch unconditionally; a table that is still missing
// then fails their own statement.
void ensure_context_schema(sqlite::Connection& conn) { (void)conn.exec(kContextSchemaSql); }

}  // namespace velmora

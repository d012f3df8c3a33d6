// Database: the one SQLite connection to velmora.db, behind one poisonable mutex. Every store
// operation holds the lock for its whole statement sequence, taken through store::with_lock (which
// answers a poisoned lock with "poisoned lock: another task failed inside" and an allocation
// failure with its text, without poisoning):
//
//   store::with_lock(db, [&](sqlite::Connection& c) { return store::get_session(c, id); });
#pragma once

#include "core/app_context.hpp"
#include "core/poison_lock.hpp"
#include "db/sqlite.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace velmora {

// The start-up schema: every table, index and the monitor cleanup trigger, in creation order.
extern const char* const kStartupSchemaSql;

class Database : public Guarded<sqlite::Connection> {
public:
    explicit Database(sqlite::Connection conn) : Guarded<sqlite::Connection>(std::move(conn)) {}

    // Opens (creating) the file, sets the pragmas and creates the start-up schema.
    static Result<std::shared_ptr<Database>> open(const std::filesystem::path& file);
};

// The path as a quoted debug string: inside double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quoted_debug(std::string_view text);

// The start-up database step: creates `data_dir` (a failure there surfaces in the open), prints
// "📦 Datenbank: {path}" and opens `velmora.db` in it.
Result<std::shared_ptr<Database>> open_app_database(const std::filesystem::path& data_dir);

// The whole database step of the setup hook: opens the database in app.data_dir and registers the
// service. On failure prints "Datenbank konnte nicht geöffnet werden: {cause}" to standard error
// and returns the cause (the database's text); the caller then ends the program with exit status 1.
Status setup_database(AppContext& app);

// The database file of a data directory: `velmora.db` in it.
std::filesystem::path app_database_file(const std::filesystem::path& data_dir);

// Why the database could not be opened, for the user: the database's own (English) text of the
// usual causes in German; any other text as it is.
std::string database_open_cause(std::string_view error);

}  // namespace velmora

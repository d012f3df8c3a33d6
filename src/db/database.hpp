// Database: the one SQLite connection to velmora.db, behind one poisonable mutex. Every store
// operation holds the lock for its whole statement sequence:
//
//   auto conn = db.lock();                 // Err("poisoned lock: another task failed inside")
//   if (!conn) return Err{conn.error()};
//   auto stmt = (*conn)->prepare("SELECT ...");
#pragma once

#include "core/poison_lock.hpp"
#include "db/sqlite.hpp"

#include <filesystem>
#include <memory>

namespace velmora {

class Database : public Guarded<sqlite::Connection> {
public:
    explicit Database(sqlite::Connection conn) : Guarded<sqlite::Connection>(std::move(conn)) {}

    // Opens (creating) the file, sets the pragmas and creates the start-up schema.
    static Result<std::shared_ptr<Database>> open(const std::filesystem::path& file);
};

}  // namespace velmora

// error_tracker statements: the update-or-insert count under one Database lock (store::with_lock),
// the link, the stats.
#include "knowledge/error_tracker.hpp"

#include "core/time_format.hpp"
#include "db/store.hpp"

#include <sqlite3.h>

#include <limits>

namespace velmora::knowledge {

namespace {

// Counts repeated tool errors in the error_tracker table and gives the counts out as JSON arrays.
// Each public function does all its statements inside one store::with_lock call, which keeps the
// update, the change count and the re-read in track_error together. The read helpers check the
// type of a value before converting it, because SQLite does not bind a value to the declared type
// of its column. A failed statement or an unexpected type ends the call with an error.
Result<std::string> read_text(const sqlite::Statement& st, int col, const char* name) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_TEXT)
        return Err{std::string("Spalte `") + name + "` ist kein Text"};
    return st.text(col);
}

Result<std::int32_t> read_count(const sqlite::Statement& st, int col) {
    if (sqlite3_column_type(st.handle(), col) != SQLITE_INTEGER)
        return Err{"Spalte `occurrence_count` ist keine Ganzzahl"};
    const auto v = st.int64(col);
    // SQLite integers have 64 bits. A count of 2147483648 is refused here, since the cast would
    // otherwise change its value.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return Err{"Spalte `occurrence_count` liegt außerhalb von i32"};
    return static_cast<std::int32_t>(v);
}

Result<Json> read_link(const sqlite::Statement& st, int col) {
    const int type = sqlite3_column_type(st.handle(), col);
    // NULL is a valid state, an error with no knowledge entry linked yet, and becomes JSON null.
    // Any other type that is not an integer is an error.
    if (type == SQLITE_NULL) return Json(nullptr);
    if (type != SQLITE_INTEGER) return Err{"Spalte `kb_pattern_id` ist keine Ganzzahl"};
    return Json(st.int64(col));
}

}  // namespace

Result<Json> track_error(Database& db, const std::string& error_hash, const std::string& error_message,
                         const std::string& tool) {
    // The update is tried first, and the insert follows only if no row had the key. Two calls with
    // a new key give [1, null] and then [2, null]. A repeat overwrites the message with the latest
    // one but keeps the tool and first_seen of the first.
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<Json> {
        const std::string now = now_local_rfc3339();
        auto upd = conn.prepare(
            "UPDATE error_tracker SET occurrence_count = occurrence_count + 1, last_seen = ?1, error_message = ?2 "
            "WHERE error_hash = ?3");
        if (!upd) return Err{upd.error()};
        upd->bind(1, now).bind(2, error_message).bind(3, error_hash);
        if (auto st = upd->run(); !st) return Err{st.error()};
        // changes() tells about the latest write on this connection, so it must be read before
        // another one runs. Zero means that the key is new.
        if (conn.changes() > 0) {
            // The update does not hand back the new count, so it is read again under the same
            // lock, together with the link.
            auto sel = conn.prepare("SELECT occurrence_count, kb_pattern_id FROM error_tracker WHERE error_hash = ?1");
            if (!sel) return Err{sel.error()};
            sel->bind(1, error_hash);
            auto row = sel->step();
            if (!row) return Err{row.error()};
            if (!row.value()) return Err{"Zeile nicht gefunden"};
            auto count = read_count(sel.value(), 0);
            if (!count) return Err{count.error()};
            auto link = read_link(sel.value(), 1);
            if (!link) return Err{link.error()};
            return Json::array({count.value(), link.value()});
        }
        // ?4 is used twice, so a new row starts with equal first_seen and last_seen. No link is
        // written, which is why the reply carries null.
        auto ins = conn.prepare(
            "INSERT INTO error_tracker (error_hash, error_message, tool, occurrence_count, first_seen, last_seen) "
            "VALUES (?1, ?2, ?3, 1, ?4, ?4)");
        if (!ins) return Err{ins.error()};
        ins->bind(1, error_hash).bind(2, error_message).bind(3, tool).bind(4, now);
        if (auto st = ins->run(); !st) return Err{st.error()};
        return Json::array({1, nullptr});
    });
}

// The link stored here is what track_error and get_error_stats later give as their last element.
Status set_error_kb_pattern(Database& db, const std::string& error_hash, std::int64_t kb_pattern_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Status {
        auto st = conn.prepare("UPDATE error_tracker SET kb_pattern_id = ?1 WHERE error_hash = ?2");
        if (!st) return Err{st.error()};
        st->bind(1, kb_pattern_id).bind(2, error_hash);
        return st->run();
    });
}

Result<Json> get_error_stats(Database& db, std::uint64_t limit) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<Json> {
        auto st = conn.prepare(
            "SELECT error_hash, error_message, tool, occurrence_count, kb_pattern_id FROM error_tracker "
            "ORDER BY occurrence_count DESC LIMIT ?1");
        if (!st) return Err{st.error()};
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // SQLite takes a signed limit and treats a negative one as no limit. Capping at the
        // largest int64 keeps a huge unsigned value from turning negative; a limit of 0 gives an
        // empty array.
        st->bind(1, static_cast<std::int64_t>(limit > max ? max : limit));
        Json out = Json::array();
        for (;;) {
            auto row = st->step();
            // An error part way through discards the rows collected so far, so the caller gets
            // either the full list or the error.
            if (!row) return Err{row.error()};
            if (!row.value()) break;
            auto hash = read_text(st.value(), 0, "error_hash");
            if (!hash) return Err{hash.error()};
            auto msg = read_text(st.value(), 1, "error_message");
            if (!msg) return Err{msg.error()};
            auto tool = read_text(st.value(), 2, "tool");
            if (!tool) return Err{tool.error()};
            auto count = read_count(st.value(), 3);
            if (!count) return Err{count.error()};
            auto link = read_link(st.value(), 4);
            if (!link) return Err{link.error()};
            out.push_back(Json::array({hash.value(), msg.value(), tool.value(), count.value(), link.value()}));
        }
        return out;
    });
}

}  // namespace velmora::knowledge

// Session commands: creation with its current-session setting, listing, accounting, deletion.
#include "db/session_commands.hpp"

#include "core/time_format.hpp"
#include "db/command_support.hpp"
#include "db/store.hpp"

namespace velmora {

namespace dbcmd {

namespace {
// Runs the session commands in two layers: the cmd_ adapters read the call's arguments and turn
// results into a Reply, and the dbcmd functions do the work. Each dbcmd function makes its store
// calls inside one store::with_lock callback, so a read and the write that depends on it see the
// same connection without a gap. The sessions are tied together by the setting named here, which
// holds the id of the current session. Creating and resuming write it, deleting clears it when it
// matches, and get_active_session resolves it back to a row. Errors travel as values, so each step
// is checked before the next one runs.
constexpr const char* kActiveSessionKey = "active_session_id";
}

// The session is filled in before the lock is taken, so only the writes run under it. Fields not
// set here keep the defaults of Session.
Result<Session> create_session(Database& db, const std::string& title, const std::optional<std::string>& working_dir) {
    Session s;
    s.id = store::new_uuid_v4();
    s.title = title;
    s.working_dir = working_dir;
    s.status = "active";
    s.created_at = now_local_rfc3339();
    s.updated_at = now_local_rfc3339();
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<Session> {
        // Row and current-session setting are one unit: a failing setting write leaves no row behind.
        sqlite::Transaction tx(conn);
        // If BEGIN failed there is nothing to roll back. From here on an early return leaves the
        // rollback to the destructor of tx.
        if (!tx.begun()) return Err{tx.begun().error()};
        if (auto st = store::insert_session(conn, s); !st) return std::move(st).take_error();
        if (auto st = store::set_setting(conn, kActiveSessionKey, s.id); !st) return std::move(st).take_error();
        if (auto st = tx.commit(); !st) return std::move(st).take_error();
        // Printed after the commit, so the line appears only for a session that is really stored.
        std::cout << "📝 Neue Session: " << s.title << " (" << s.id << ")" << std::endl;
        return s;
    });
}

Status update_session(Database& db, const Session& session) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::update_session(c, session); });
}

// Without a limit the list is cut at 50 sessions. Without a working directory the sessions of
// every directory are listed.
Result<std::vector<Session>> list_sessions(Database& db, std::optional<std::uint64_t> limit,
                                           const std::optional<std::string>& working_dir) {
    const auto bound = detail::sql_limit(limit.value_or(50));
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::list_sessions(c, working_dir, bound); });
}

Result<std::optional<Session>> get_session(Database& db, const std::string& id) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::get_session(c, id); });
}

// Deleting an unknown id is not an error: the DELETE matches no row and the command still answers
// success.
Status delete_session(Database& db, const std::string& id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Status {
        // store::delete_session opens and commits its own transaction. SQLite does not nest BEGIN,
        // so this call must not be wrapped in a further Transaction.
        if (auto st = store::delete_session(conn, id); !st) return st;
        // Compare-and-clear of the current session; its failures are not the command's.
        auto active = store::get_setting(conn, kActiveSessionKey);
        // The empty string stands for "no current session", and get_active_session treats it like
        // an absent setting. If another session is current, the setting stays as it is.
        if (active && active->has_value() && **active == id) (void)store::set_setting(conn, kActiveSessionKey, "");
        std::cout << "🗑️ Session gelöscht: " << id << std::endl;
        return ok_status();
    });
}

// The setting is written only after the row was found, so an unknown id leaves the previous
// current session in place. The row itself is not modified, so its updated_at and its place in the
// list stay the same.
Result<Session> resume_session(Database& db, const std::string& id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<Session> {
        auto found = store::get_session(conn, id);
        if (!found) return std::move(found).take_error();
        if (!found->has_value()) return Err{"Session " + id + " nicht gefunden"};
        if (auto st = store::set_setting(conn, kActiveSessionKey, (*found)->id); !st) return std::move(st).take_error();
        return std::move(**found);
    });
}

Result<std::optional<Session>> get_active_session(Database& db) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Result<std::optional<Session>> {
        auto active = store::get_setting(conn, kActiveSessionKey);
        // No current session is a normal answer, not an error. An unreadable, absent or empty
        // setting gives the same empty result.
        if (!active || !active->has_value() || (*active)->empty()) return std::optional<Session>{};
        // An id whose row no longer exists also yields an empty optional, while a failed read of
        // the row is returned as an error.
        return store::get_session(conn, **active);
    });
}

Status set_claude_session_id(Database& db, const std::string& session_id, const std::string& claude_session_id) {
    return store::with_lock(db, [&](sqlite::Connection& conn) -> Status {
        auto found = store::get_session(conn, session_id);
        // A failed read is reported (not answered as success); a missing row still answers null.
        if (!found) return std::move(found).take_error();
        if (!found->has_value()) return ok_status();
        // The whole row is read, changed and written back because store::update_session writes
        // nearly all columns. A Session filled with only the new id would overwrite title,
        // counters and status with defaults.
        Session s = std::move(**found);
        s.claude_session_id = claude_session_id;
        if (auto st = store::update_session(conn, s); !st) return st;
        std::cout << "🔗 Claude Session-ID gesetzt: " << session_id << " → " << claude_session_id << std::endl;
        return ok_status();
    });
}

// The numbers replace the stored ones and are not added to them, so callers pass running totals.
Status update_session_stats(Database& db, const std::string& session_id, std::int64_t token_input,
                            std::int64_t token_output, double cost_usd, std::int32_t message_count) {
    return store::with_lock(db, [&](sqlite::Connection& c) {
        return store::update_session_stats(c, session_id, token_input, token_output, cost_usd, message_count);
    });
}

}  // namespace dbcmd

Reply cmd_create_session(Call& call) {
    auto title = call.args.get<std::string>("title");
    auto working_dir = call.args.opt<std::string>("workingDir");
    return to_reply(dbcmd::create_session(*detail::database_of(call), title, working_dir));
}

Reply cmd_update_session(Call& call) {
    auto session = call.args.get<Session>("session");
    return to_reply(dbcmd::update_session(*detail::database_of(call), session));
}

Reply cmd_list_sessions(Call& call) {
    auto limit = call.args.opt<std::uint64_t>("limit");
    auto working_dir = call.args.opt<std::string>("workingDir");
    return to_reply(dbcmd::list_sessions(*detail::database_of(call), limit, working_dir));
}

Reply cmd_get_session(Call& call) {
    auto id = call.args.get<std::string>("id");
    // A lookup can succeed without a row, so it goes through optional_reply and not to_reply, as
    // does cmd_get_active_session.
    return detail::optional_reply(dbcmd::get_session(*detail::database_of(call), id));
}

Reply cmd_delete_session(Call& call) {
    auto id = call.args.get<std::string>("id");
    return to_reply(dbcmd::delete_session(*detail::database_of(call), id));
}

Reply cmd_resume_session(Call& call) {
    auto id = call.args.get<std::string>("id");
    return to_reply(dbcmd::resume_session(*detail::database_of(call), id));
}

Reply cmd_get_active_session(Call& call) {
    return detail::optional_reply(dbcmd::get_active_session(*detail::database_of(call)));
}

Reply cmd_set_claude_session_id(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    auto claude_session_id = call.args.get<std::string>("claudeSessionId");
    return to_reply(dbcmd::set_claude_session_id(*detail::database_of(call), session_id, claude_session_id));
}

Reply cmd_update_session_stats(Call& call) {
    auto session_id = call.args.get<std::string>("sessionId");
    auto token_input = call.args.get<std::int64_t>("tokenInput");
    auto token_output = call.args.get<std::int64_t>("tokenOutput");
    auto cost_usd = call.args.get<double>("costUsd");
    auto message_count = call.args.get<std::int32_t>("messageCount");
    return to_reply(dbcmd::update_session_stats(*detail::database_of(call), session_id, token_input, token_output,
                                                cost_usd, message_count));
}

}  // namespace velmora

// Monitor event commands and the database statistics.
#include "db/monitor_commands.hpp"

#include "db/command_support.hpp"
#include "db/store.hpp"

namespace velmora {

namespace dbcmd {

Status save_monitor_event(Database& db, const MonitorEvent& event) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::save_monitor_event(c, event); });
}

Result<std::vector<MonitorEvent>> load_monitor_events(Database& db, std::optional<std::uint64_t> limit) {
    // Without a limit, 1000 events are asked for. The bound is worked out before the lock is
    // taken.
    const auto bound = detail::sql_limit(limit.value_or(1000));
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::load_monitor_events(c, bound); });
}

Result<std::vector<MonitorEvent>> load_monitor_events_by_type(Database& db, const std::string& event_type,
                                                              std::optional<std::uint64_t> limit) {
    // The default is 500 here, half that of the unfiltered load.
    const auto bound = detail::sql_limit(limit.value_or(500));
    return store::with_lock(
        db, [&](sqlite::Connection& c) { return store::load_monitor_events_by_type(c, event_type, bound); });
}

Result<std::int64_t> clear_all_monitor_events(Database& db) {
    return store::with_lock(db, [&](sqlite::Connection& conn) {
        auto n = store::clear_all_monitor_events(conn);
        // The test is on the result, not the count: clearing an empty table still logs 0, while a
        // failure logs nothing and is returned as it is.
        if (n) std::cout << "🗑️ " << *n << " Monitor-Events gelöscht" << std::endl;
        return n;
    });
}

// A vector of pairs keeps the order in which the store returns the entries, which a map would not.
Result<std::vector<std::pair<std::string, std::int64_t>>> get_monitor_stats(Database& db) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::get_monitor_stats(c); });
}

Result<DbStats> get_db_stats(Database& db) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::get_db_stats(c); });
}

}  // namespace dbcmd

Reply cmd_save_monitor_event(Call& call) {
    // The argument is read into a typed record first; the lock is taken only inside the dbcmd
    // function, so it isn't held during parsing.
    auto event = call.args.get<MonitorEvent>("event");
    return to_reply(dbcmd::save_monitor_event(*detail::database_of(call), event));
}

Reply cmd_load_monitor_events(Call& call) {
    // An absent limit is passed on as an empty optional. The default is chosen in dbcmd, so direct
    // callers and the command share one value.
    auto limit = call.args.opt<std::uint64_t>("limit");
    return to_reply(dbcmd::load_monitor_events(*detail::database_of(call), limit));
}

Reply cmd_load_monitor_events_by_type(Call& call) {
    auto event_type = call.args.get<std::string>("eventType");
    // Only the limit is optional here; as above, dbcmd supplies its default.
    auto limit = call.args.opt<std::uint64_t>("limit");
    return to_reply(dbcmd::load_monitor_events_by_type(*detail::database_of(call), event_type, limit));
}

Reply cmd_clear_all_monitor_events(Call& call) {
    // Takes no arguments and so has no filter: the reply carries the count from the store, or its
    // error.
    return to_reply(dbcmd::clear_all_monitor_events(*detail::database_of(call)));
}

Reply cmd_get_monitor_stats(Call& call) { return to_reply(dbcmd::get_monitor_stats(*detail::database_of(call))); }

// Both answer the same report; the schema already exists from start-up.
Reply cmd_get_db_stats(Call& call) { return to_reply(dbcmd::get_db_stats(*detail::database_of(call))); }
Reply cmd_init_database(Call& call) { return to_reply(dbcmd::get_db_stats(*detail::database_of(call))); }

}  // namespace velmora

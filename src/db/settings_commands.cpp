// Settings commands: one key/value table, values stored and answered unchanged.
#include "db/settings_commands.hpp"

#include "db/command_support.hpp"
#include "db/store.hpp"

namespace velmora {

namespace dbcmd {

// Exposes the settings table as three commands, each a cmd_ adapter over a dbcmd function that
// makes one store call under the lock. Keys and values pass through unchecked, so this path can
// also write keys that other commands use.
Result<std::optional<std::string>> get_setting(Database& db, const std::string& key) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::get_setting(c, key); });
}

Status set_setting(Database& db, const std::string& key, const std::string& value) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::set_setting(c, key, value); });
}

Result<std::vector<std::pair<std::string, std::string>>> get_all_settings(Database& db) {
    return store::with_lock(db, [&](sqlite::Connection& c) { return store::list_settings(c); });
}

}  // namespace dbcmd

Reply cmd_get_setting(Call& call) {
    auto key = call.args.get<std::string>("key");
    return detail::optional_reply(dbcmd::get_setting(*detail::database_of(call), key));
}

Reply cmd_set_setting(Call& call) {
    auto key = call.args.get<std::string>("key");
    auto value = call.args.get<std::string>("value");
    return to_reply(dbcmd::set_setting(*detail::database_of(call), key, value));
}

Reply cmd_get_all_settings(Call& call) {
    auto r = dbcmd::get_all_settings(*detail::database_of(call));
    if (!r) return Reply::error(r.error());
    OrderedJson out = OrderedJson::array();
    // Each entry becomes a two-element array, so the reply looks like [["a","1"],["b","2"]] and
    // not like an object. The query has no ORDER BY, so callers must not rely on the order.
    for (auto& [k, v] : *r) out.push_back(OrderedJson::array({k, v}));
    return Reply::value(out);
}

}  // namespace velmora

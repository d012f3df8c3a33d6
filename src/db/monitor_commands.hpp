// The monitor event commands and the database statistics.
// Typed plain functions over the Database (each takes the lock once for its whole statement
// sequence) and the cmd_<name> adapters of the command table.
#pragma once

#include "core/command.hpp"
#include "db/database.hpp"
#include "db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace dbcmd {

Status save_monitor_event(Database& db, const MonitorEvent& event);
Result<std::vector<MonitorEvent>> load_monitor_events(Database& db, std::optional<std::uint64_t> limit);
Result<std::vector<MonitorEvent>> load_monitor_events_by_type(Database& db, const std::string& event_type,
                                                              std::optional<std::uint64_t> limit);
Result<std::int64_t> clear_all_monitor_events(Database& db);
Result<std::vector<std::pair<std::string, std::int64_t>>> get_monitor_stats(Database& db);
Result<DbStats> get_db_stats(Database& db);

}  // namespace dbcmd

Reply cmd_save_monitor_event(Call& call);
Reply cmd_load_monitor_events(Call& call);
Reply cmd_load_monitor_events_by_type(Call& call);
Reply cmd_clear_all_monitor_events(Call& call);
Reply cmd_get_monitor_stats(Call& call);
Reply cmd_get_db_stats(Call& call);
Reply cmd_init_database(Call& call);

}  // namespace velmora

// The settings commands: one key/value table, values stored and answered unchanged.
// Typed plain functions over the Database (each takes the lock once for its whole statement
// sequence) and the cmd_<name> adapters of the command table.
#pragma once

#include "core/command.hpp"
#include "db/database.hpp"
#include "db/records.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

namespace dbcmd {

Result<std::optional<std::string>> get_setting(Database& db, const std::string& key);
Status set_setting(Database& db, const std::string& key, const std::string& value);
Result<std::vector<std::pair<std::string, std::string>>> get_all_settings(Database& db);

}  // namespace dbcmd

Reply cmd_get_setting(Call& call);
Reply cmd_set_setting(Call& call);
Reply cmd_get_all_settings(Call& call);

}  // namespace velmora

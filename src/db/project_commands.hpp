// The project commands: quick-switch working directories and the switch that publishes the current
// project to the sticky context.
// Typed plain functions over the Database (each takes the lock once for its whole statement
// sequence) and the cmd_<name> adapters of the command table.
#pragma once

#include "core/command.hpp"
#include "db/database.hpp"
#include "db/records.hpp"

#include <string>
#include <vector>

namespace velmora {

namespace dbcmd {

Result<std::vector<Project>> list_projects(Database& db);
Status save_project(Database& db, const Project& project);
Status delete_project(Database& db, const std::string& id);
Result<Project> switch_project(Database& db, const std::string& project_id);

}  // namespace dbcmd

Reply cmd_list_projects(Call& call);
Reply cmd_save_project(Call& call);
Reply cmd_delete_project(Call& call);
Reply cmd_switch_project(Call& call);

}  // namespace velmora

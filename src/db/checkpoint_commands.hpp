// The four synchronous checkpoint commands: accept, reject (restore the old content), list and
// rewind. They hold the Database lock for their whole run, file writes included.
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

Result<std::string> accept_change(Database& db, const std::string& tool_id);
Result<std::string> reject_change(Database& db, const std::string& tool_id);
Result<std::vector<CheckpointSummary>> list_checkpoints(Database& db, const std::string& session_id);
Result<std::vector<std::string>> rewind_to_checkpoint(Database& db, const std::string& session_id,
                                                      const std::string& tool_id);

}  // namespace dbcmd

Reply cmd_accept_change(Call& call);
Reply cmd_reject_change(Call& call);
Reply cmd_list_checkpoints(Call& call);
Reply cmd_rewind_to_checkpoint(Call& call);

}  // namespace velmora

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
// A file that no longer holds the agent's version of a change (edited again since, or a version
// that cannot be checked) is written over only with `overwrite_later_edits`; without it the reply
// is an error starting with kConfirmOverwrite that names the file, and nothing is touched.
inline constexpr const char* kConfirmOverwrite = "Bestätigung nötig: ";
Result<std::string> reject_change(Database& db, const std::string& tool_id, bool overwrite_later_edits = false);
Result<std::vector<CheckpointSummary>> list_checkpoints(Database& db, const std::string& session_id);
// Names every such file first (kConfirmOverwrite, nothing written) unless `overwrite_later_edits`;
// answers an error naming every file it could not restore, and why, when one failed.
Result<std::vector<std::string>> rewind_to_checkpoint(Database& db, const std::string& session_id,
                                                      const std::string& tool_id, bool overwrite_later_edits = false);

}  // namespace dbcmd

Reply cmd_accept_change(Call& call);
Reply cmd_reject_change(Call& call);
Reply cmd_list_checkpoints(Call& call);
Reply cmd_rewind_to_checkpoint(Call& call);

}  // namespace velmora

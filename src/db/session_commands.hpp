// The session commands: creation with its current-session setting, listing, accounting, deletion.
// Typed plain functions over the Database (each takes the lock once for its whole statement
// sequence) and the cmd_<name> adapters of the command table.
#pragma once

#include "core/command.hpp"
#include "db/database.hpp"
#include "db/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

namespace dbcmd {

Result<Session> create_session(Database& db, const std::string& title, const std::optional<std::string>& working_dir);
Status update_session(Database& db, const Session& session);
Result<std::vector<Session>> list_sessions(Database& db, std::optional<std::uint64_t> limit,
                                           const std::optional<std::string>& working_dir);
Result<std::optional<Session>> get_session(Database& db, const std::string& id);
Status delete_session(Database& db, const std::string& id);
Result<Session> resume_session(Database& db, const std::string& id);
Result<std::optional<Session>> get_active_session(Database& db);
Status set_claude_session_id(Database& db, const std::string& session_id, const std::string& claude_session_id);
Status update_session_stats(Database& db, const std::string& session_id, std::int64_t token_input,
                            std::int64_t token_output, double cost_usd, std::int32_t message_count);

}  // namespace dbcmd

Reply cmd_create_session(Call& call);
Reply cmd_update_session(Call& call);
Reply cmd_list_sessions(Call& call);
Reply cmd_get_session(Call& call);
Reply cmd_delete_session(Call& call);
Reply cmd_resume_session(Call& call);
Reply cmd_get_active_session(Call& call);
Reply cmd_set_claude_session_id(Call& call);
Reply cmd_update_session_stats(Call& call);

}  // namespace velmora

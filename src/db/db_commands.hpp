// The local store's UI commands: typed plain functions over the Database (each takes the lock once
// for its whole statement sequence and prints its progress line while holding it) and the
// cmd_<name> adapters of the command table.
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

// Settings
Result<std::optional<std::string>> get_setting(Database& db, const std::string& key);
// key is the primary key of settings, so a new value for an existing key has to replace the row; a
// plain second INSERT would fail.
Status set_setting(Database& db, const std::string& key, const std::string& value);
Result<std::vector<std::pair<std::string, std::string>>> get_all_settings(Database& db);

// Sessions
Result<Session> create_session(Database& db, const std::string& title, const std::optional<std::string>& working_dir);
Status update_session(Database& db, const Session& session);
Result<std::vector<Session>> list_sessions(Database& db, std::optional<std::uint64_t> limit,
                                           const std::optional<std::string>& working_dir);
// Has three outcomes: an error, an empty optional for no session, or the session.
// detail::optional_reply maps such a result to an error, null or the record.
Result<std::optional<Session>> get_session(Database& db, const std::string& id);
// Removing a sessions row takes its messages along through ON DELETE CASCADE. Checkpoints and
// monitor events hold a session_id without a foreign key, so the cascade does not reach them.
Status delete_session(Database& db, const std::string& id);
// The result has no empty state, unlike that of get_session: an unknown id can only be reported as
// an error.
Result<Session> resume_session(Database& db, const std::string& id);
Result<std::optional<Session>> get_active_session(Database& db);
// Both ids are strings, so swapped arguments still compile; the store's own id comes first.
Status set_claude_session_id(Database& db, const std::string& session_id, const std::string& claude_session_id);
Status update_session_stats(Database& db, const std::string& session_id, std::int64_t token_input,
                            std::int64_t token_output, double cost_usd, std::int32_t message_count);

// Chat messages
Status save_message(Database& db, const ChatMessage& message);
Result<std::vector<ChatMessage>> load_messages(Database& db, const std::string& session_id);
// No trigger in the schema ties sessions.message_count to the rows in messages; the count changes
// only when a statement writes it.
Status clear_messages(Database& db, const std::string& session_id);
Result<std::uint64_t> compact_session(Database& db, const std::string& session_id,
                                      std::optional<std::uint64_t> keep_last);

// File checkpoints (synchronous, main thread; the lock is held across the file writes)
Result<std::string> accept_change(Database& db, const std::string& tool_id);
Result<std::string> reject_change(Database& db, const std::string& tool_id);
// created_at defaults to datetime('now'), which has whole seconds, so checkpoints made within one
// second can share a value and need another key to order them.
Result<std::vector<CheckpointSummary>> list_checkpoints(Database& db, const std::string& session_id);
Result<std::vector<std::string>> rewind_to_checkpoint(Database& db, const std::string& session_id,
                                                      const std::string& tool_id);

// Projects
Result<std::vector<Project>> list_projects(Database& db);
Status save_project(Database& db, const Project& project);
Status delete_project(Database& db, const std::string& id);
// The context tables are not in the start-up schema, so ensure_context_schema has to run under the
// same lock before the switch touches them.
Result<Project> switch_project(Database& db, const std::string& project_id);

// Monitor events
Status save_monitor_event(Database& db, const MonitorEvent& event);
// The cleanup trigger bounds what can be loaded: the insert that makes 50001 rows deletes at least
// the 20001 oldest, leaving 30000 or fewer.
Result<std::vector<MonitorEvent>> load_monitor_events(Database& db, std::optional<std::uint64_t> limit);
Result<std::vector<MonitorEvent>> load_monitor_events_by_type(Database& db, const std::string& event_type,
                                                              std::optional<std::uint64_t> limit);
Result<std::int64_t> clear_all_monitor_events(Database& db);
Result<std::vector<std::pair<std::string, std::int64_t>>> get_monitor_stats(Database& db);

// Statistics
Result<DbStats> get_db_stats(Database& db);

}  // namespace dbcmd

Reply cmd_get_setting(Call& call);
Reply cmd_set_setting(Call& call);
Reply cmd_get_all_settings(Call& call);
Reply cmd_create_session(Call& call);
Reply cmd_update_session(Call& call);
Reply cmd_list_sessions(Call& call);
Reply cmd_get_session(Call& call);
Reply cmd_delete_session(Call& call);
Reply cmd_resume_session(Call& call);
Reply cmd_get_active_session(Call& call);
Reply cmd_set_claude_session_id(Call& call);
Reply cmd_update_session_stats(Call& call);
Reply cmd_save_message(Call& call);
Reply cmd_load_messages(Call& call);
// Has no typed function of the same name in dbcmd, unlike its neighbours.
Reply cmd_load_message_page(Call& call);
Reply cmd_clear_messages(Call& call);
Reply cmd_compact_session(Call& call);
// This and the next three adapters are also declared in checkpoint_commands.hpp; a changed
// signature has to be changed in both headers.
Reply cmd_accept_change(Call& call);
Reply cmd_reject_change(Call& call);
Reply cmd_list_checkpoints(Call& call);
Reply cmd_rewind_to_checkpoint(Call& call);
Reply cmd_list_projects(Call& call);
Reply cmd_save_project(Call& call);
Reply cmd_delete_project(Call& call);
Reply cmd_switch_project(Call& call);
Reply cmd_save_monitor_event(Call& call);
Reply cmd_load_monitor_events(Call& call);
Reply cmd_load_monitor_events_by_type(Call& call);
Reply cmd_clear_all_monitor_events(Call& call);
Reply cmd_get_monitor_stats(Call& call);
Reply cmd_get_db_stats(Call& call);
Reply cmd_init_database(Call& call);

}  // namespace velmora

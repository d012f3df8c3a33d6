// The chat message commands and compaction.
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

Status save_message(Database& db, const ChatMessage& message);
Result<std::vector<ChatMessage>> load_messages(Database& db, const std::string& session_id);
Status clear_messages(Database& db, const std::string& session_id);
Result<std::uint64_t> compact_session(Database& db, const std::string& session_id,
                                      std::optional<std::uint64_t> keep_last);

}  // namespace dbcmd

Reply cmd_save_message(Call& call);
Reply cmd_load_messages(Call& call);
Reply cmd_load_message_page(Call& call);
Reply cmd_message_text_length(Call& call);
Reply cmd_clear_messages(Call& call);
Reply cmd_compact_session(Call& call);

}  // namespace velmora

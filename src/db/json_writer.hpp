// Direct JSON text for large replies (a session's messages can be tens of MB): appends to one
// reserved buffer instead of building a JSON tree. Output is byte-identical to dump_json.
#pragma once

#include "db/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Appends `s` as a JSON string literal; invalid UTF-8 is replaced as dump_json replaces it.
void append_json_string(std::string& out, std::string_view s);

// A JSON array of ChatMessage objects in field order, from records already read. load_messages
// does not use it: its reply is written straight from the rows (store::load_messages_json), with
// the same append_chat_message_json, so the two give the same bytes for the same messages.
std::string chat_messages_json(const std::vector<ChatMessage>& messages);

// Appends one ChatMessage object from its seven fields (model and agent_id may be null pointers).
void append_chat_message_json(std::string& out, std::string_view id, std::string_view session_id, std::string_view role,
                              std::string_view content, const std::string_view* model, const std::string_view* agent_id,
                              std::string_view timestamp);

}  // namespace velmora

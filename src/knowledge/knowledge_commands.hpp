// Command adapters of the knowledge base (entries, hints, error tracking and patterns).
#pragma once

#include "core/command.hpp"

namespace velmora {

// Handlers that take the dispatcher's Call and give a Reply: those needing the knowledge server
// return a deferred Reply and answer later from a pool thread, while local error tracking, keyword
// extraction and the cache and session commands answer before returning.
Reply cmd_track_error(Call& call);
Reply cmd_set_error_kb_pattern(Call& call);
Reply cmd_get_error_stats(Call& call);
Reply cmd_search_knowledge(Call& call);
Reply cmd_get_knowledge(Call& call);
Reply cmd_save_knowledge(Call& call);
Reply cmd_get_knowledge_categories(Call& call);
Reply cmd_get_recent_knowledge(Call& call);
Reply cmd_test_knowledge_connection(Call& call);
Reply cmd_get_tool_hints(Call& call);
Reply cmd_format_tool_hints(Call& call);
Reply cmd_extract_message_keywords(Call& call);
Reply cmd_get_session_hints(Call& call);
Reply cmd_auto_save_error_pattern(Call& call);
Reply cmd_invalidate_kb_cache(Call& call);
Reply cmd_reset_kb_session(Call& call);
Reply cmd_get_kb_session_status(Call& call);

}  // namespace velmora

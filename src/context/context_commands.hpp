// The context and memory commands: sticky context, compaction archive, memory entries, learned
// patterns, file access and fuzzy file search.
#pragma once

#include "core/command.hpp"

namespace velmora {

Reply cmd_load_memory(Call& call);
Reply cmd_get_sticky_memory_entries(Call& call);
Reply cmd_save_memory_entry(Call& call);
Reply cmd_delete_memory_entry(Call& call);
Reply cmd_list_memory_entries(Call& call);
Reply cmd_get_autoload_memory(Call& call);
Reply cmd_save_pattern(Call& call);
Reply cmd_detect_issue(Call& call);
Reply cmd_get_sticky_context(Call& call);
Reply cmd_set_sticky_context(Call& call);
Reply cmd_remove_sticky_context(Call& call);
Reply cmd_get_project_context(Call& call);
Reply cmd_extract_context_before_compacting(Call& call);
Reply cmd_log_context_failure(Call& call);
Reply cmd_get_full_context(Call& call);
Reply cmd_list_sticky_context(Call& call);
Reply cmd_fuzzy_search_files(Call& call);
Reply cmd_resolve_file_path(Call& call);
Reply cmd_read_file_content(Call& call);

}  // namespace velmora

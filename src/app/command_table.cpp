// The command table: every command the UI can call, its execution mode and its handler.
// Asynchronous commands run as one task on the worker pool; synchronous ones on the main thread.
// A name the table does not hold runs no handler: the command bridge answers it as not found.
#include "app/command_table.hpp"

#include "app/slash_commands.hpp"
#include "app/version_commands.hpp"
#include "bridge/bridge_commands.hpp"
#include "bridge/pipeline_commands.hpp"
#include "context/context_commands.hpp"
#include "db/checkpoint_commands.hpp"
#include "db/message_commands.hpp"
#include "db/monitor_commands.hpp"
#include "db/project_commands.hpp"
#include "db/session_commands.hpp"
#include "db/settings_commands.hpp"
#include "desktop/clipboard_commands.hpp"
#include "desktop/dbus_commands.hpp"
#include "desktop/screenshot_commands.hpp"
#include "desktop/ide_commands.hpp"
#include "desktop/playwright_commands.hpp"
#include "desktop/voice_commands.hpp"
#include "desktop/xvfb_commands.hpp"
#include "guard/guard_commands.hpp"
#include "knowledge/knowledge_commands.hpp"
#include "update/install_commands.hpp"
#include "update/update_check_commands.hpp"
#include "update/update_download_commands.hpp"
#include "windows/window_commands.hpp"

namespace velmora {

namespace {

// Binds each command name the UI can call to a handler function and to the thread it runs on, all
// in one constant array. The array is private to this file and leaves it through command_table(),
// which run() passes to the Dispatcher together with the worker pool and the application context.
// No command logic lives here: handlers come from the included headers, so a new command needs its
// header, an entry and a higher count in the check below the array. The entries are fixed at build
// time; nothing here adds, removes or changes one while the program runs.
constexpr RunMode kSync = RunMode::main_thread;
// Use this mode for a handler that may wait on a file, a child program or the network, since the
// main thread also runs the GUI event loop and a slow handler there would hold up the window. The
// price is concurrency: two such handlers can run at the same moment, and alongside main-thread
// ones, so state they share needs its own locking. A handler also can't count on finishing,
// because main() ends the process with _Exit while worker tasks may still be blocked.
constexpr RunMode kAsync = RunMode::worker_pool;

// Each entry holds the name the UI calls, the run mode and the handler's address. The names are
// plain strings, so the compiler rejects an undeclared handler but not a misspelt name or a
// handler paired with the wrong name; keeping the function as cmd_ plus the name makes a slip
// visible, as in get_setting with cmd_get_setting. Names must stay distinct, since a call carries
// only the name to choose by. Six entries use kSync: the two application shell ones and the four
// checkpoint ones. The other 131 use kAsync. Renaming an entry changes what the UI has to call.
const CommandEntry kCommands[] = {
    // Application shell: build version (app/version_commands) and slash commands (app/slash_commands)
    {"get_current_version", kSync, &cmd_get_current_version},
    {"get_slash_commands", kSync, &cmd_get_slash_commands},
    // Settings (db/settings_commands)
    {"get_setting", kAsync, &cmd_get_setting},
    {"set_setting", kAsync, &cmd_set_setting},
    {"get_all_settings", kAsync, &cmd_get_all_settings},
    // Sessions (db/session_commands)
    {"create_session", kAsync, &cmd_create_session},
    {"update_session", kAsync, &cmd_update_session},
    {"list_sessions", kAsync, &cmd_list_sessions},
    {"get_session", kAsync, &cmd_get_session},
    {"delete_session", kAsync, &cmd_delete_session},
    {"resume_session", kAsync, &cmd_resume_session},
    {"get_active_session", kAsync, &cmd_get_active_session},
    {"set_claude_session_id", kAsync, &cmd_set_claude_session_id},
    {"update_session_stats", kAsync, &cmd_update_session_stats},
    // Chat messages and compaction (db/message_commands)
    {"save_message", kAsync, &cmd_save_message},
    {"load_messages", kAsync, &cmd_load_messages},
    {"load_message_page", kAsync, &cmd_load_message_page},
    {"message_text_length", kAsync, &cmd_message_text_length},
    {"clear_messages", kAsync, &cmd_clear_messages},
    {"compact_session", kAsync, &cmd_compact_session},
    // File checkpoints (db/checkpoint_commands; synchronous: main thread)
    {"accept_change", kSync, &cmd_accept_change},
    {"reject_change", kSync, &cmd_reject_change},
    {"list_checkpoints", kSync, &cmd_list_checkpoints},
    {"rewind_to_checkpoint", kSync, &cmd_rewind_to_checkpoint},
    // Projects (db/project_commands)
    {"list_projects", kAsync, &cmd_list_projects},
    {"save_project", kAsync, &cmd_save_project},
    {"delete_project", kAsync, &cmd_delete_project},
    {"switch_project", kAsync, &cmd_switch_project},
    // Monitor events (db/monitor_commands)
    {"save_monitor_event", kAsync, &cmd_save_monitor_event},
    {"load_monitor_events", kAsync, &cmd_load_monitor_events},
    {"load_monitor_events_by_type", kAsync, &cmd_load_monitor_events_by_type},
    {"clear_all_monitor_events", kAsync, &cmd_clear_all_monitor_events},
    {"get_monitor_stats", kAsync, &cmd_get_monitor_stats},
    // Database statistics (db/monitor_commands)
    {"get_db_stats", kAsync, &cmd_get_db_stats},
    {"init_database", kAsync, &cmd_init_database},
    // Bridge daemon (bridge/bridge_commands)
    {"get_bridge_status", kAsync, &cmd_get_bridge_status},
    {"stop_bridge_daemon", kAsync, &cmd_stop_bridge_daemon},
    // Send pipeline (bridge/pipeline_commands)
    {"send_message", kAsync, &cmd_send_message},
    // Offline queue (bridge/pipeline_commands)
    {"queue_message", kAsync, &cmd_queue_message},
    {"list_queued_messages", kAsync, &cmd_list_queued_messages},
    {"flush_offline_queue", kAsync, &cmd_flush_offline_queue},
    {"clear_offline_queue", kAsync, &cmd_clear_offline_queue},
    {"queue_count", kAsync, &cmd_queue_count},
    // Agent modes, models and stop (bridge/pipeline_commands)
    {"stop_all_agents", kAsync, &cmd_stop_all_agents},
    {"get_agent_status", kAsync, &cmd_get_agent_status},
    {"set_model", kAsync, &cmd_set_model},
    {"get_available_models", kAsync, &cmd_get_available_models},
    {"get_current_model", kAsync, &cmd_get_current_model},
    {"set_agent_mode", kAsync, &cmd_set_agent_mode},
    {"get_agent_mode", kAsync, &cmd_get_agent_mode},
    // Local model forwarding (bridge/pipeline_commands)
    {"local_query", kAsync, &cmd_local_query},
    {"set_ollama_config", kAsync, &cmd_set_ollama_config},
    // MCP server list (bridge/pipeline_commands)
    {"list_mcp_servers", kAsync, &cmd_list_mcp_servers},
    {"add_mcp_server", kAsync, &cmd_add_mcp_server},
    {"remove_mcp_server", kAsync, &cmd_remove_mcp_server},
    // Windows (windows/window_commands)
    {"presentation_open", kAsync, &cmd_presentation_open},
    {"presentation_close", kAsync, &cmd_presentation_close},
    {"presentation_send_slide", kAsync, &cmd_presentation_send_slide},
    {"presentation_clear", kAsync, &cmd_presentation_clear},
    {"chat_window_open", kAsync, &cmd_chat_window_open},
    {"chat_window_close", kAsync, &cmd_chat_window_close},
    // Context and memory (context/context_commands; init_sticky_context: bridge/pipeline_commands)
    {"init_sticky_context", kAsync, &cmd_init_sticky_context},
    {"load_memory", kAsync, &cmd_load_memory},
    {"get_sticky_memory_entries", kAsync, &cmd_get_sticky_memory_entries},
    {"save_memory_entry", kAsync, &cmd_save_memory_entry},
    {"delete_memory_entry", kAsync, &cmd_delete_memory_entry},
    {"list_memory_entries", kAsync, &cmd_list_memory_entries},
    {"get_autoload_memory", kAsync, &cmd_get_autoload_memory},
    {"save_pattern", kAsync, &cmd_save_pattern},
    {"detect_issue", kAsync, &cmd_detect_issue},
    {"get_sticky_context", kAsync, &cmd_get_sticky_context},
    {"set_sticky_context", kAsync, &cmd_set_sticky_context},
    {"remove_sticky_context", kAsync, &cmd_remove_sticky_context},
    {"get_project_context", kAsync, &cmd_get_project_context},
    {"extract_context_before_compacting", kAsync, &cmd_extract_context_before_compacting},
    {"log_context_failure", kAsync, &cmd_log_context_failure},
    {"get_full_context", kAsync, &cmd_get_full_context},
    {"list_sticky_context", kAsync, &cmd_list_sticky_context},
    {"fuzzy_search_files", kAsync, &cmd_fuzzy_search_files},
    {"resolve_file_path", kAsync, &cmd_resolve_file_path},
    {"read_file_content", kAsync, &cmd_read_file_content},
    // Knowledge base (knowledge/knowledge_commands)
    {"track_error", kAsync, &cmd_track_error},
    {"set_error_kb_pattern", kAsync, &cmd_set_error_kb_pattern},
    {"get_error_stats", kAsync, &cmd_get_error_stats},
    {"search_knowledge", kAsync, &cmd_search_knowledge},
    {"get_knowledge", kAsync, &cmd_get_knowledge},
    {"save_knowledge", kAsync, &cmd_save_knowledge},
    {"get_knowledge_categories", kAsync, &cmd_get_knowledge_categories},
    {"get_recent_knowledge", kAsync, &cmd_get_recent_knowledge},
    {"test_knowledge_connection", kAsync, &cmd_test_knowledge_connection},
    {"get_tool_hints", kAsync, &cmd_get_tool_hints},
    {"format_tool_hints", kAsync, &cmd_format_tool_hints},
    {"extract_message_keywords", kAsync, &cmd_extract_message_keywords},
    {"get_session_hints", kAsync, &cmd_get_session_hints},
    {"auto_save_error_pattern", kAsync, &cmd_auto_save_error_pattern},
    {"invalidate_kb_cache", kAsync, &cmd_invalidate_kb_cache},
    {"reset_kb_session", kAsync, &cmd_reset_kb_session},
    {"get_kb_session_status", kAsync, &cmd_get_kb_session_status},
    // Guard rails, hooks and audit (guard/guard_commands)
    {"get_audit_log", kAsync, &cmd_get_audit_log},
    {"add_audit_entry", kAsync, &cmd_add_audit_entry},
    {"get_audit_stats", kAsync, &cmd_get_audit_stats},
    {"check_action", kAsync, &cmd_check_action},
    {"add_permission", kAsync, &cmd_add_permission},
    {"remove_permission", kAsync, &cmd_remove_permission},
    {"get_permissions", kAsync, &cmd_get_permissions},
    {"get_blocked_patterns", kAsync, &cmd_get_blocked_patterns},
    {"list_hooks", kAsync, &cmd_list_hooks},
    {"set_hook_enabled", kAsync, &cmd_set_hook_enabled},
    {"get_hook_executions", kAsync, &cmd_get_hook_executions},
    {"fire_hook", kAsync, &cmd_fire_hook},
    // Voice (desktop/voice_commands)
    {"transcribe_audio", kAsync, &cmd_transcribe_audio},
    {"text_to_speech", kAsync, &cmd_text_to_speech},
    {"check_voice_availability", kAsync, &cmd_check_voice_availability},
    {"get_tts_voices", kAsync, &cmd_get_tts_voices},
    // Editor connection (desktop/ide_commands)
    {"ide_connect", kAsync, &cmd_ide_connect},
    {"ide_disconnect", kAsync, &cmd_ide_disconnect},
    {"ide_status", kAsync, &cmd_ide_status},
    {"ide_call", kAsync, &cmd_ide_call},
    // D-Bus (desktop/dbus_commands)
    {"dbus_call", kAsync, &cmd_dbus_call},
    {"dbus_list_services", kAsync, &cmd_dbus_list_services},
    {"dbus_list_actions", kAsync, &cmd_dbus_list_actions},
    {"dbus_run_action", kAsync, &cmd_dbus_run_action},
    // Screenshot (desktop/screenshot_commands)
    {"capture_screenshot", kAsync, &cmd_capture_screenshot},
    // Virtual X display (desktop/xvfb_commands)
    {"xvfb_start", kAsync, &cmd_xvfb_start},
    {"xvfb_stop", kAsync, &cmd_xvfb_stop},
    {"xvfb_status", kAsync, &cmd_xvfb_status},
    {"xvfb_screenshot", kAsync, &cmd_xvfb_screenshot},
    // Browser control note (desktop/playwright_commands)
    {"playwright_info", kAsync, &cmd_playwright_info},
    // Clipboard watch (desktop/clipboard_commands)
    {"clipboard_watch_start", kAsync, &cmd_clipboard_watch_start},
    {"clipboard_watch_stop", kAsync, &cmd_clipboard_watch_stop},
    {"clipboard_watch_status", kAsync, &cmd_clipboard_watch_status},
    // Self-update: the check (update/update_check_commands), the download
    // (update/update_download_commands) and the install (update/install_commands)
    {"check_for_update", kAsync, &cmd_check_for_update},
    {"download_update", kAsync, &cmd_download_update},
    {"cancel_update_download", kAsync, &cmd_cancel_update_download},
    {"apply_update", kAsync, &cmd_apply_update},
    {"apply_bundle_update", kAsync, &cmd_apply_bundle_update},
    {"take_restart_failure", kAsync, &cmd_take_restart_failure},
};

// Stops the build when an entry is added or dropped without changing this number. The array's size
// in bytes divided by the size of one entry gives the number of entries: with one more entry the
// quotient is 138, the comparison with 137 is false and compilation fails, so a line lost in a
// merge is noticed here and not when the UI calls the command. Only the count is checked:
// replacing one entry with another, or dropping one while repeating another, still gives 137 and
// passes.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 137);

}  // namespace

// The span is a view made from the array, carrying its address and its length of 137, and copies
// no entry. It stays valid for as long as the process runs because kCommands has static storage,
// so the Dispatcher, which run() builds inside the never destroyed Application, can't outlive the
// entries. The element type is const, so callers can read the entries but not alter them, and
// reading from several threads needs no lock. Turning kCommands into a local variable or a
// temporary container would leave the returned span dangling.
std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace velmora

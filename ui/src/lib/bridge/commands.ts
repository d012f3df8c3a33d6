// The typed map of every command the UI calls: name → argument object and reply.
// Add one entry per command as its backend lands; `invoke` checks names, arguments and replies
// against this map at compile time. Arguments use camelCase keys, replies snake_case keys.

/** Arguments of a command that takes none. */
export type NoArgs = Record<string, never>;

/** How `reject_change` starts an error that asks for the user's confirmation (the rest says why). */
export const CONFIRM_OVERWRITE = 'Bestätigung nötig: ';

/** A stored session as the backend replies it. */
export interface Session {
  id: string;
  title: string;
  working_dir?: string | null;
  claude_session_id?: string | null;
  message_count: number;
  token_input: number;
  token_output: number;
  cost_usd: number;
  status?: string;
  created_at: string;
  updated_at: string;
  last_message?: string | null;
}

/** A stored chat message, written and read whole. */
export interface ChatMessage {
  id: string;
  session_id: string;
  role: string;
  content: string;
  model: string | null;
  agent_id: string | null;
  timestamp: string;
}

/** A stored monitor event; details is JSON text. */
export interface MonitorEvent {
  id: string;
  timestamp: string;
  event_type: string;
  summary: string;
  details: string | null;
  agent_id: string | null;
  session_id: string | null;
  duration_ms: number | null;
  error: string | null;
}

/** One slide of the presentation window; a type other than the three is shown as text. */
export interface Slide {
  type: 'text' | 'mermaid' | 'code' | (string & {});
  title?: string;
  content: string;
  /** Language label of a code slide. */
  language?: string;
}

/** Reply of init_sticky_context. */
export interface StickyContextStatus {
  loaded: boolean;
  entries: number;
  estimated_tokens: number;
}

/** Commands answered by the backend's dispatcher. */
export interface Commands {
  /** The build stamp, "YYYYMMDD-HHMM". */
  get_current_version: { args: NoArgs; reply: string };
  get_current_model: { args: NoArgs; reply: string };
  get_agent_mode: { args: NoArgs; reply: string };
  set_agent_mode: { args: { mode: string }; reply: unknown };
  stop_all_agents: { args: NoArgs; reply: unknown };
  send_message: { args: { message: string }; reply: string };
  init_sticky_context: { args: NoArgs; reply: StickyContextStatus };
  presentation_open: { args: NoArgs; reply: unknown };
  presentation_close: { args: NoArgs; reply: null };
  presentation_clear: { args: NoArgs; reply: null };
  presentation_send_slide: { args: { slide: Slide }; reply: null };
  get_active_session: { args: NoArgs; reply: Session | null };
  create_session: { args: { title: string; workingDir?: string | null }; reply: Session };
  load_messages: { args: { sessionId: string }; reply: ChatMessage[] };
  load_message_page: {
    args: { sessionId: string; offset?: number | null; limit: number };
    reply: { total: number; offset: number; messages: ChatMessage[] };
  };
  /** The length of the session's first `count` messages' texts, as JavaScript counts it. */
  message_text_length: { args: { sessionId: string; count: number }; reply: number };
  save_message: { args: { message: ChatMessage }; reply: null };
  set_claude_session_id: { args: { sessionId: string; claudeSessionId: string }; reply: unknown };
  update_session_stats: {
    args: { sessionId: string; tokenInput: number; tokenOutput: number; costUsd: number; messageCount: number };
    reply: unknown;
  };
  save_monitor_event: { args: { event: MonitorEvent }; reply: unknown };
  load_monitor_events: { args: { limit?: number }; reply: MonitorEvent[] };
  clear_all_monitor_events: { args: NoArgs; reply: number };
  accept_change: { args: { toolId: string }; reply: null };
  /** Fails with a text starting CONFIRM_OVERWRITE when the file no longer holds the agent's version;
   * `overwriteLaterEdits` is the user's yes to restoring all the same. */
  reject_change: { args: { toolId: string; overwriteLaterEdits?: boolean }; reply: null };
  list_sessions: { args: { limit?: number; workingDir?: string | null }; reply: Session[] };
  resume_session: { args: { id: string }; reply: Session };
  delete_session: { args: { id: string }; reply: unknown };
  list_projects: { args: NoArgs; reply: Project[] };
  save_project: { args: { project: Project }; reply: unknown };
  delete_project: { args: { id: string }; reply: unknown };
  switch_project: { args: { projectId: string }; reply: Project };
  get_setting: { args: { key: string }; reply: string | null };
  set_setting: { args: { key: string; value: string }; reply: unknown };
  get_slash_commands: { args: NoArgs; reply: SlashCommand[] };
  fuzzy_search_files: { args: { query: string }; reply: FileMatch[] };
  resolve_file_path: { args: { relativePath: string }; reply: string };
  read_file_content: { args: { filePath: string; lineRange?: string | null }; reply: string };
  check_voice_availability: { args: NoArgs; reply: VoiceAvailability };
  get_tts_voices: { args: NoArgs; reply: TtsVoice[] };
  /** The address (a path of the page's origin) the WAV file is fetched from, once. */
  text_to_speech: { args: { text: string; voice?: string | null }; reply: string };
  transcribe_audio: { args: { audioBase64: string; format: string }; reply: string };
  dbus_list_actions: { args: NoArgs; reply: DesktopAction[] };
  dbus_run_action: { args: { actionId: string; arg: string | null }; reply: CommandOutput };
  dbus_list_services: { args: { session?: boolean | null }; reply: string[] };
  capture_screenshot: { args: { region?: boolean | null }; reply: string };
  xvfb_start: { args: { displayNum?: number | null; resolution?: string | null }; reply: XvfbState };
  xvfb_stop: { args: NoArgs; reply: XvfbState };
  xvfb_status: { args: NoArgs; reply: XvfbState };
  xvfb_screenshot: { args: { displayNum?: number | null }; reply: string };
  playwright_info: { args: NoArgs; reply: PlaywrightInfo };
  ide_connect: { args: { port?: number | null }; reply: IdeStatus };
  ide_disconnect: { args: NoArgs; reply: null };
  ide_status: { args: NoArgs; reply: IdeStatus };
  ide_call: { args: { command: string; args: unknown }; reply: unknown };
  chat_window_open: { args: NoArgs; reply: unknown };
  chat_window_close: { args: NoArgs; reply: unknown };
  fire_hook: { args: { event: string; summary?: string | null }; reply: unknown };
  get_session_hints: { args: { projectName: string | null }; reply: string };
  get_tool_hints: { args: { tool: string; command?: string | null; context?: string | null }; reply: KnowledgeEntryRow[] };
  detect_issue: { args: { errorMessage: string; context: string }; reply: LearnedPattern | null };
  track_error: { args: { errorHash: string; errorMessage: string; tool: string }; reply: [number, number | null] };
  set_error_kb_pattern: { args: { errorHash: string; kbPatternId: number }; reply: unknown };
  auto_save_error_pattern: {
    args: { errorHash: string; errorMessage: string; tool: string; occurrenceCount?: number | null };
    reply: number;
  };
  load_memory: { args: NoArgs; reply: MemorySummary };
  test_knowledge_connection: { args: NoArgs; reply: string };
  get_knowledge_categories: { args: NoArgs; reply: KnowledgeCategoryCount[] };
  get_recent_knowledge: { args: { limit?: number; category?: string | null }; reply: KnowledgeRecord[] };
  search_knowledge: { args: { query: string; category?: string | null; limit?: number }; reply: KnowledgeSearchHit[] };
  save_knowledge: { args: { entry: NewKnowledge }; reply: number };
  extract_context_before_compacting: { args: { sessionId: string; messagesJson: string }; reply: unknown };
  compact_session: { args: { sessionId: string; keepLast?: number | null }; reply: number };
  list_sticky_context: { args: NoArgs; reply: StickyRow[] };
  get_full_context: { args: { sessionId: string | null }; reply: string };
  set_sticky_context: { args: { key: string; value: string; priority?: number | null }; reply: null };
  remove_sticky_context: { args: { key: string }; reply: null };
  get_permissions: { args: NoArgs; reply: Permission[] };
  get_blocked_patterns: { args: NoArgs; reply: string[] };
  add_permission: {
    args: { pattern: string; tool: string | null; pathPattern: string | null; permissionType: string; action: string };
    reply: string;
  };
  remove_permission: { args: { id: string }; reply: null };
  check_action: { args: { tool: string; command: string; path: string | null }; reply: CheckActionReply };
  list_hooks: { args: NoArgs; reply: Hook[] };
  get_hook_executions: { args: { limit?: number | null }; reply: HookExecution[] };
  set_hook_enabled: { args: { event: string; hookName: string; enabled: boolean }; reply: boolean };
  get_audit_log: { args: { limit?: number | null }; reply: AuditEntry[] };
  get_available_models: { args: NoArgs; reply: ModelInfo[] };
  set_model: { args: { model: string }; reply: unknown };
  get_all_settings: { args: NoArgs; reply: [key: string, value: string][] };
  check_for_update: { args: NoArgs; reply: UpdateInfo };
  /** Streams the build into the cache directory (announcing `update-progress`); replies its path. */
  download_update: { args: { downloadUrl: string; expectedSha256?: string | null }; reply: string };
  /** Cancels the running build download (it then fails with "Download abgebrochen"); true when one ran. */
  cancel_update_download: { args: NoArgs; reply: boolean };
  /** Renews the dependency bundle of a wrapper installation; null, also when there is none. */
  apply_bundle_update: { args: { bundleUrl: string; expectedSha256?: string | null }; reply: null };
  /** Installs the downloaded build and restarts the program: on success it never replies. */
  apply_update: { args: { updatePath: string }; reply: null };
  /**
   * Why the restart into an installed build failed, when this run is the old build started again in
   * its place; given once (null afterwards and in every other run).
   */
  take_restart_failure: { args: NoArgs; reply: string | null };
}

/** Reply of check_for_update: what the registry offers against the running build. */
export interface UpdateInfo {
  available: boolean;
  current_version: string;
  latest_version: string | null;
  release_notes: string | null;
  download_url: string | null;
  download_size: number | null;
  sha256: string | null;
  /** Only in a wrapper installation whose manifest names a bundle. */
  bundle_url: string | null;
  bundle_sha256: string | null;
}

/** Reply of check_voice_availability; a model path is "Nicht gefunden" when the file is missing. */
export interface VoiceAvailability {
  whisper_available: boolean;
  piper_available: boolean;
  whisper_model: string;
  piper_model: string;
  openai_available: boolean;
}

/** A text-to-speech voice; exactly one is the default. */
export interface TtsVoice {
  available: boolean;
  default: boolean;
  description: string;
  id: string;
  name: string;
}

/** One desktop action of the fixed action table. */
export interface DesktopAction {
  id: string;
  name: string;
  icon: string;
  category: string;
  description: string;
}

/** Outcome of a desktop program (a started, not awaited program always succeeds with "{name} gestartet"). */
export interface CommandOutput {
  success: boolean;
  stdout: string;
  stderr: string;
  exit_code: number;
}

/** The virtual X display this program started (not compared with the real process). */
export interface XvfbState {
  running: boolean;
  display_num: number;
  pid: number | null;
  resolution: string;
}

/** Reply of playwright_info. */
export interface PlaywrightInfo {
  available: boolean;
  hint: string;
}

/** Connection state of the editor bridge. */
export interface IdeStatus {
  connected: boolean;
  port: number;
  last_error: string | null;
}

/** A guard-rail permission rule; permanent rules first, then session rules. */
export interface Permission {
  id: string;
  pattern: string;
  tool: string | null;
  path_pattern: string | null;
  permission_type: 'Session' | 'Permanent' | string;
  action: 'Allow' | 'Deny' | string;
  created_at: string;
  use_count: number;
  last_used: string | null;
}

/** Reply of check_action: blocked, a rule matched, or no rule (with a suggestion). */
export interface CheckActionReply {
  allowed: boolean;
  risk: string;
  reason?: string;
  matched_rule?: string;
  needs_confirmation?: boolean;
  suggested_pattern?: string;
}

/** A named hook bound to one hook event. */
export interface Hook {
  name: string;
  event: string;
  enabled: boolean;
  description: string;
}

/** One recorded hook execution (the log replies oldest first). */
export interface HookExecution {
  timestamp: string;
  event: string;
  hook_name: string;
  duration_ms: number;
  success: boolean;
  summary: string;
}

/** One audit-log row; category and action by name ("GuardRail", "Create"). */
export interface AuditEntry {
  id: string;
  timestamp: string;
  category: string;
  action: string;
  item_id: string;
  item_name: string;
  old_value: unknown;
  new_value: unknown;
  reason: string | null;
  auto_corrected: boolean;
  session_id: string | null;
}

/** A model the agent can use. */
export interface ModelInfo {
  id: string;
  name: string;
  description: string;
}

/** Reply of load_memory: entry counts, by category. */
export interface MemorySummary {
  total: number;
  sticky: number;
  by_category: Record<string, number>;
}

/** A whole knowledge-base entry; times are the server's "YYYY-MM-DD HH:MM:SS". */
export interface KnowledgeRecord {
  id: number;
  category: string;
  title: string;
  content: string;
  tags: string | null;
  priority: number;
  status: string;
  related_ids: string | null;
  source: string | null;
  created_at: string;
  updated_at: string;
}

/** One full-text search result. */
export interface KnowledgeSearchHit {
  entry: KnowledgeRecord;
  relevance: number;
}

/** A knowledge category with its number of entries. */
export interface KnowledgeCategoryCount {
  name: string;
  count: number;
}

/** A knowledge entry to store (the server assigns id, status and times). */
export interface NewKnowledge {
  category: string;
  title: string;
  content: string;
  tags: string | null;
  priority: number | null;
  source: string | null;
  status?: string | null;
  related_ids?: string | null;
}

/** A sticky-context row: key, value, priority. */
export type StickyRow = [key: string, value: string, priority: number];

/** A quick-switch project. */
export interface Project {
  id: string;
  name: string;
  working_dir: string;
  claude_md_path: string | null;
  description: string | null;
  last_used: string;
  created_at: string;
  session_count: number;
}

/** A command of the slash palette. */
export interface SlashCommand {
  name: string;
  description: string;
  category: string;
  source?: string;
}

/** One file proposed for an @-mention. */
export interface FileMatch {
  name: string;
  path: string;
  full_path: string;
}

/** A knowledge-base row as replied (id and title read here). */
export interface KnowledgeEntryRow {
  id: number;
  title?: string;
  [key: string]: unknown;
}

/** A learned pattern that matched an error. */
export interface LearnedPattern {
  id: string;
  name: string;
  description: string;
  new_approach: string;
  [key: string]: unknown;
}

/** Options of the native directory picker. */
export interface DirectoryPickerOptions {
  /** Window title of the dialog. */
  title?: string;
  /** Directory the dialog starts in. */
  defaultPath?: string;
}

/** Commands the native shell answers itself (never the dispatcher). */
export interface PluginCommands {
  /** Broadcasts an event to every window, the sender included. */
  'plugin:event|emit': { args: { event: string; payload: unknown }; reply: null };
  /** Native file dialog; with `directory: true, multiple: false` one directory or null when cancelled. */
  'plugin:dialog|open': {
    args: DirectoryPickerOptions & { directory: boolean; multiple: boolean };
    reply: string | null;
  };
  /** Native message box; resolves once the user closed it. */
  'plugin:dialog|message': {
    args: { message: string; title?: string };
    reply: null;
  };
  /** Opens an http(s), mailto or tel URL with the desktop's default program. */
  'plugin:shell|open': { args: { path: string }; reply: null };
}

export type AllCommands = Commands & PluginCommands;
export type CommandName = keyof AllCommands;
export type CommandArgs<K extends CommandName> = AllCommands[K]['args'];
export type CommandReply<K extends CommandName> = AllCommands[K]['reply'];

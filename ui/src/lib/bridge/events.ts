// The typed map of every event the UI hears or emits: name → payload (null for none).
// Payloads from the bridge daemon are passed on unchanged, so every key is read defensively
// (optional here; the event wiring supplies the defaults).
// Event names are kebab-case and use only letters, digits, "-", "/", ":" and "_".

import type { Slide } from './commands';

export interface AgentPayload {
  id?: string;
  type?: string;
  task?: string;
  model?: string;
  parentAgentId?: string;
}

export interface ToolStartPayload {
  id?: string;
  tool?: string;
  input?: Record<string, unknown>;
  /** Texts of the input too big for the page: left out of input (empty there), named with their size in bytes. */
  inputOmitted?: Record<string, number>;
}

export interface ToolEndPayload {
  id?: string;
  tool?: string;
  success?: boolean;
  output?: string;
}

export interface ResultPayload {
  cost?: number;
  tokens?: { input?: number; output?: number };
  session_id?: string;
  model?: string;
  text?: string;
}

export interface FileChangePayload {
  toolId: string;
  tool: string | null;
  filePath: string;
  contentBefore: string;
  contentAfter: string;
  /** A change bigger than the diff view shows: both contents are left out, only their sizes in bytes come. */
  tooLarge?: boolean;
  sizeBefore?: number;
  sizeAfter?: number;
}

/** A file change that began without a checkpoint; reason is the German sentence why it cannot be undone. */
export interface CheckpointUnavailablePayload {
  toolId: string;
  filePath: string;
  reason: string;
}

export interface MonitorPayload {
  type?: string;
  summary?: string;
  details?: Record<string, unknown>;
  agentId?: string;
  durationMs?: number;
  error?: string;
}

/** One risk check of a tool action, announced by check_action. */
export interface GuardCheckPayload {
  tool?: string;
  command?: string;
  risk?: string;
  allowed?: boolean;
  needs_confirmation?: boolean;
  /** Milliseconds since the epoch. */
  timestamp?: number;
}

/** Progress of the build download; percent is 0 while total is 0, 100 at the end. */
export interface UpdateProgress {
  downloaded: number;
  total: number;
  percent: number;
}

/** What a window that joins a running turn takes over: the message being written and the turn's phase. */
export interface RunningTurn {
  message: { id: string; content: string; timestamp: string; agentId?: string; model?: string };
  phase: string;
  /** The agents still active, so the turn ends here when they stop. */
  agents: { id: string; type: string; task: string; startedAt: string; parentAgentId?: string; model?: string }[];
  /** The label of the window that writes the turn; a window of that label that joins writes it from then on. */
  writer?: string | null;
}

export interface Events {
  /** The global hotkey brought the main window forward. */
  'focus-chat-input': null;
  /** A session was created by this UI. */
  'session-created': { id: string };
  /** Asks the main page to show a drawer tab. */
  'navigate-tab': { panel: string; tab: string };
  'bridge-ready': unknown;
  /** The connection to the daemon broke (a turn it carried can never finish). */
  'bridge-connection-lost': null;
  /** The reconnect after a lost connection gave up. */
  'bridge-disconnected': null;
  'agent-started': AgentPayload;
  'agent-stopped': AgentPayload;
  'all-stopped': null;
  'subagent-started': AgentPayload;
  'subagent-stopped': { id?: string; success?: boolean };
  'tool-start': ToolStartPayload;
  'tool-end': ToolEndPayload;
  'claude-text': { text?: string };
  'claude-result': ResultPayload;
  'agents-stopped': null;
  'mode-changed': { mode?: string };
  monitor: MonitorPayload;
  'file-change': FileChangePayload;
  /** A file change that cannot be undone: the backend kept no checkpoint of it. */
  'checkpoint-unavailable': CheckpointUnavailablePayload;
  /** A tool action was rated by the guard rails. */
  'guard-check': GuardCheckPayload;
  /** A hook event was fired; hooks names the hooks that ran. */
  'hook-fired': { event?: string; hooks?: string[]; summary?: string };
  /** The clipboard watcher saw new content. */
  'clipboard-changed': { content?: string; content_type?: string; suggestion?: string };
  /** The chat moved into its own window, or came back. */
  'chat-detached': unknown;
  'chat-reattached': unknown;
  /** A slide for the presentation window (read defensively: any other type shows as text). */
  'presentation-slide': Partial<Slide>;
  'presentation-clear': null;
  /** The presentation page listens for slides now; the program holds slides for it until then. */
  'presentation-ready': null;
  /**
   * UI-internal: a window's chat panel is about to send (claimed true) or gave up a send that
   * never started (claimed false); decides which window writes the coming turn.
   */
  'turn-writer': { windowId: string; label?: string; claimed: boolean };
  /** The page of window `label` went away: reloaded, its window closed or its web process ended. */
  'window-page-gone': { label: string };
  /** UI-internal: the chat input's unsent text changed in window `windowId`. */
  'chat-draft': { windowId: string; text: string };
  /** UI-internal: a window that starts asks for the chat input's unsent text. */
  'chat-draft-request': { windowId: string };
  /** UI-internal: a window that started in the middle of a turn asks for that turn's state. */
  'turn-state-request': { windowId: string };
  /** UI-internal: the running turn's state, for the window that asked (`to`); null: none runs, and
   *  the answer of the turn before is stored. */
  'turn-state': { to: string; state: RunningTurn | null };
  /** UI-internal: a screenshot (PNG data URL) for the chat input of the window that shows the chat. */
  'screenshot-to-chat': { image?: string };
  /** UI-internal: an install failed after `update-preparing`; the program keeps running. */
  'update-install-failed': null;
  /** UI-internal: a session's statistics were stored after a result; session lists refresh their rows. */
  'session-stats-saved': { sessionId: string };
  /** Bytes of the running build download; total 0 while the server announced no size. */
  'update-progress': UpdateProgress;
  /** The install has begun: the program swaps its executable and restarts in a moment. */
  'update-preparing': null;
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

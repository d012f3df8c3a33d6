// The shared observable values of one window (each window holds its own instances) and the
// operations on them that pages and panels use. The event wiring lives in ./wiring.ts.

import { derived, get, writable, type Writable } from 'svelte/store';
import { invoke } from '$lib/bridge';
import type { ChatMessage, MonitorEvent } from '$lib/bridge';
import type {
  AgentMode,
  AgentNode,
  AgentTreeNode,
  AgentType,
  ContextUsage,
  KnowledgeEntry,
  PendingChange,
  ProcessingPhase,
  Role,
  SessionStats,
  ToolCallRecord,
  UiMessage,
  UiMonitorEvent,
} from './types';

export type * from './types';

export const MONITOR_CAP = 1000;
export const DEFAULT_CONTEXT_LIMIT = 200000;

export const messages = writable<UiMessage[]>([]);
export const isProcessing = writable(false);
export const processingPhase = writable<ProcessingPhase>('idle');
export const currentInput = writable('');
export const currentModel = writable('');
export const currentSessionId = writable<string | null>(null);
export const agentMode = writable<AgentMode | string>('solo');
export const chatDetached = writable(false);
export const activeKnowledgeHints = writable<KnowledgeEntry[]>([]);
export const sessionStats = writable<SessionStats>(zeroStats());
export const contextUsage = writable<ContextUsage>({ inputTokens: 0, outputTokens: 0, contextLimit: DEFAULT_CONTEXT_LIMIT });
// The context figure belongs to the current session: when another session becomes current, its
// tokens start at 0 until that session's first result (the limit stays).
let contextSession: string | null = null;
currentSessionId.subscribe((id) => {
  if (id === contextSession) return;
  contextSession = id;
  contextUsage.update((u) => (u.inputTokens === 0 && u.outputTokens === 0 ? u : { ...u, inputTokens: 0, outputTokens: 0 }));
});
export const contextPercent = derived(contextUsage, ($u) =>
  $u.contextLimit > 0 ? Math.round(($u.inputTokens / $u.contextLimit) * 100) : 0,
);
export const pendingChanges = writable<PendingChange[]>([]);
/** File changes that began without a checkpoint: tool id → why they cannot be undone. */
export const unrestorableChanges = writable<Record<string, string>>({});
export const agents = writable<AgentNode[]>([]);
export const agentCount = derived(agents, ($a) => ({
  total: $a.length,
  active: $a.filter((x) => x.status === 'active').length,
  waiting: $a.filter((x) => x.status === 'waiting').length,
  idle: $a.filter((x) => x.status === 'idle').length,
  mainAgents: $a.filter((x) => !x.parentAgentId).length,
  subAgents: $a.filter((x) => !!x.parentAgentId).length,
}));
export const agentTree = derived(agents, buildAgentTree);
export const selectedAgentId = writable<string | null>(null);
export const toolCallHistory = writable<ToolCallRecord[]>([]);
export const recentToolCalls = derived(toolCallHistory, ($h) => $h.slice(-50).reverse());
export const currentTool = writable<{ tool: string; input: Record<string, unknown> } | null>(null);
const monitorEventList = writable<UiMonitorEvent[]>([]);
/** The monitor's events, oldest first. Setting the whole list also drops the events still waiting for their frame. */
export const monitorEvents: Writable<UiMonitorEvent[]> = {
  subscribe: monitorEventList.subscribe,
  update: monitorEventList.update,
  set(list) {
    pendingMonitorEvents = [];
    monitorFlushScheduled = false;
    monitorEventList.set(list);
  },
};
export const monitorFilter = writable<string>('all');
export const monitorAutoScroll = writable(true);
export const selectedMonitorEventId = writable<string | null>(null);
export const filteredMonitorEvents = derived([monitorEvents, monitorFilter], ([$e, $f]) =>
  $f === 'all' ? $e : $e.filter((x) => x.type === $f),
);
export const monitorStats = derived(monitorEvents, ($e) => {
  const last = $e.slice(-100);
  const api = last.filter((x) => x.type === 'api');
  const avg = api.length ? Math.round(api.reduce((s, x) => s + (x.durationMs ?? 0), 0) / api.length) : 0;
  return {
    totalEvents: $e.length,
    apiCalls: api.length,
    errors: last.filter((x) => x.type === 'error').length,
    avgLatencyMs: avg,
  };
});
export const updateDialogOpen = writable(false);
export const updateCheckManual = writable(false);

export const MONITOR_TYPE_ICONS: Record<string, string> = {
  api: '🔵',
  hook: '🟢',
  tool: '🟡',
  mcp: '🟣',
  agent: '🟠',
  error: '🔴',
  debug: '⚪',
};

const AGENT_TYPES: Record<string, AgentType> = {
  main: 'main',
  'Main Agent': 'main',
  Main: 'main',
  explore: 'explore',
  Explore: 'explore',
  'general-purpose': 'explore',
  plan: 'plan',
  Plan: 'plan',
  bash: 'bash',
  Bash: 'bash',
  code: 'code',
  Code: 'code',
  implement: 'code',
  test: 'test',
  Test: 'test',
  review: 'review',
  Review: 'review',
};

export function mapAgentType(name: string): AgentType {
  return Object.prototype.hasOwnProperty.call(AGENT_TYPES, name) ? AGENT_TYPES[name] : 'explore';
}

export function zeroStats(): SessionStats {
  return { totalTokensIn: 0, totalTokensOut: 0, totalCost: 0, messageCount: 0 };
}

export function newId(): string {
  return crypto.randomUUID();
}

/** Roots are agents without a parent or whose parent is not in the list; children keep list order. */
export function buildAgentTree(list: AgentNode[]): AgentTreeNode[] {
  const nodes = new Map<string, AgentTreeNode>();
  for (const agent of list) if (!nodes.has(agent.id)) nodes.set(agent.id, { agent, children: [] });
  const roots: AgentTreeNode[] = [];
  for (const agent of list) {
    const node = nodes.get(agent.id)!;
    if (node.agent !== agent) continue; // a repeated id is shown once
    const parent = agent.parentAgentId && agent.parentAgentId !== agent.id ? nodes.get(agent.parentAgentId) : undefined;
    if (parent && !isAncestor(node, parent, nodes)) parent.children.push(node);
    else roots.push(node);
  }
  return roots;
}

/** Guards against parent cycles: a node may not hang below its own descendant. */
function isAncestor(node: AgentTreeNode, candidate: AgentTreeNode, nodes: Map<string, AgentTreeNode>): boolean {
  let cur: AgentTreeNode | undefined = candidate;
  const seen = new Set<string>();
  while (cur && !seen.has(cur.agent.id)) {
    if (cur === node) return true;
    seen.add(cur.agent.id);
    cur = cur.agent.parentAgentId ? nodes.get(cur.agent.parentAgentId) : undefined;
  }
  return false;
}

export function addMessage(role: Role, content: string, agentId?: string): UiMessage {
  const msg: UiMessage = { id: newId(), role, content, timestamp: new Date() };
  if (agentId !== undefined) msg.agentId = agentId;
  messages.update((list) => [...list, msg]);
  return msg;
}

export function fromDbMessage(row: ChatMessage): UiMessage {
  const msg: UiMessage = {
    id: row.id,
    role: (row.role as Role) ?? 'assistant',
    content: row.content ?? '',
    timestamp: new Date(row.timestamp),
  };
  if (row.model != null) msg.model = row.model;
  if (row.agent_id != null) msg.agentId = row.agent_id;
  return msg;
}

export function setMessagesFromDb(rows: ChatMessage[]): void {
  messages.set(rows.map(fromDbMessage));
}

export function toDbMessage(msg: UiMessage, sessionId: string): ChatMessage {
  return {
    id: msg.id,
    session_id: sessionId,
    role: msg.role,
    content: msg.content,
    model: msg.model ?? null,
    agent_id: msg.agentId ?? null,
    timestamp: msg.timestamp.toISOString(),
  };
}

export function resetTurnState(): void {
  agents.set([]);
  toolCallHistory.set([]);
  messages.set([]);
  isProcessing.set(false);
}

/** Sets the statistics from a session row (the session just made current). */
export function setStatsFromSession(row: { token_input: number; token_output: number; cost_usd: number; message_count: number } | null): void {
  sessionStats.set(
    row
      ? { totalTokensIn: row.token_input, totalTokensOut: row.token_output, totalCost: row.cost_usd, messageCount: row.message_count }
      : zeroStats(),
  );
}

export function toDbMonitorEvent(e: UiMonitorEvent): MonitorEvent {
  return {
    id: e.id,
    timestamp: e.timestamp.toISOString(),
    event_type: e.type,
    summary: e.summary,
    details: JSON.stringify(e.details ?? {}),
    agent_id: e.agentId ?? null,
    session_id: null,
    duration_ms: e.durationMs ?? null,
    error: e.error ?? null,
  };
}

export function fromDbMonitorEvent(row: MonitorEvent): UiMonitorEvent {
  let details: Record<string, unknown> = {};
  if (row.details) {
    try {
      const parsed: unknown = JSON.parse(row.details);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) details = parsed as Record<string, unknown>;
    } catch {
      details = {};
    }
  }
  const e: UiMonitorEvent = { id: row.id, timestamp: new Date(row.timestamp), type: row.event_type, summary: row.summary, details };
  if (row.agent_id != null) e.agentId = row.agent_id;
  if (row.duration_ms != null) e.durationMs = row.duration_ms;
  if (row.error != null) e.error = row.error;
  return e;
}

export interface MonitorExtra {
  agentId?: string;
  durationMs?: number;
  error?: string;
}

// A burst of events (a thousand arriving at once) must not redraw the list and its statistics once
// per event: the first event of a quiet moment goes to the store at once, the ones after it wait
// for the next frame and go in together, one store update per frame.
let pendingMonitorEvents: UiMonitorEvent[] = [];
let monitorFlushScheduled = false;

function appendMonitorEvents(events: UiMonitorEvent[]): void {
  monitorEventList.update((list) => {
    const next = list.concat(events);
    return next.length > MONITOR_CAP ? next.slice(next.length - MONITOR_CAP) : next;
  });
}

/** Puts the events that wait for the next frame into the store now. */
export function flushMonitorEvents(): void {
  monitorFlushScheduled = false;
  if (pendingMonitorEvents.length === 0) return;
  const events = pendingMonitorEvents;
  pendingMonitorEvents = [];
  appendMonitorEvents(events);
}

function queueMonitorEvent(event: UiMonitorEvent): void {
  if (!monitorFlushScheduled) {
    appendMonitorEvents([event]);
    monitorFlushScheduled = true;
    const nextFrame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: () => void) => setTimeout(f, 16);
    nextFrame(() => flushMonitorEvents());
    return;
  }
  pendingMonitorEvents.push(event);
}

/**
 * Records a monitor event in memory (capped, oldest dropped first) and, unless `persist` is
 * false, stores it without waiting. Returns the event's id.
 */
export function recordMonitorEvent(
  type: string,
  summary: string,
  details: Record<string, unknown> = {},
  extra: MonitorExtra = {},
  persist = true,
): string {
  const event: UiMonitorEvent = { id: newId(), timestamp: new Date(), type, summary, details: details ?? {} };
  if (extra.agentId != null) event.agentId = extra.agentId;
  if (extra.durationMs != null) event.durationMs = extra.durationMs;
  if (extra.error != null) event.error = extra.error;
  queueMonitorEvent(event);
  if (persist) {
    invoke('save_monitor_event', { event: toDbMonitorEvent(event) }).catch((err: Error) =>
      console.debug('Monitor-Event konnte nicht gespeichert werden:', err.message),
    );
  }
  return event.id;
}

export async function clearMonitorEvents(): Promise<void> {
  monitorEvents.set([]);
  selectedMonitorEventId.set(null);
  try {
    const n = await invoke('clear_all_monitor_events');
    console.log(`🗑️ ${n} Monitor-Events aus DB gelöscht`);
  } catch (err) {
    console.warn('Monitor-Events konnten nicht aus DB gelöscht werden:', (err as Error).message);
  }
}

export { get };

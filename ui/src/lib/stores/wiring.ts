// The wiring of the backend's events into this window's stores, and the module state it needs:
// the assistant message that receives the running turn's streamed text, which agent owns it, and
// the registered listener handles. Backend writes that follow an event are made only when
// ./writer.ts says this window writes; the stores follow every event in every window.

import { get, writable } from 'svelte/store';
import { emit, invoke, listen } from '$lib/bridge';
import type {
  AgentPayload,
  EventName,
  EventPayload,
  FileChangePayload,
  MonitorPayload,
  ResultPayload,
  ToolEndPayload,
  ToolStartPayload,
  Unlisten,
} from '$lib/bridge';
import {
  addMessage,
  agentMode,
  agents,
  contextUsage,
  currentModel,
  currentSessionId,
  currentTool,
  fromDbMonitorEvent,
  isProcessing,
  mapAgentType,
  messages,
  monitorEvents,
  newId,
  pendingChanges,
  processingPhase,
  recordMonitorEvent,
  sessionStats,
  toDbMessage,
  toolCallHistory,
} from './index';
import type { AgentNode, SessionStats, ToolCallRecord, UiMessage, UiToolCall } from './types';
import { runReactions } from './reactions';
import { noteChatReattached, noteTurnActivity, noteTurnStart, noteWriterClaim, shouldWrite, turnEnded } from './writer';

let currentAssistantMessageId: string | null = null;
/** Mirrors `currentAssistantMessageId` for the message view (cursor and phase of the streaming message). */
export const streamingMessageId = writable<string | null>(null);

function setCurrentMessage(id: string | null): void {
  currentAssistantMessageId = id;
  streamingMessageId.set(id);
}
/** Which agent's message each streamed message is: agent id → message id, in start order. */
const agentMessages = new Map<string, string>();
let handles: Unlisten[] = [];
let toolKeySeq = 0;

/** The id of the message that receives streamed text now (for the view's cursor). */
export function getCurrentAssistantMessageId(): string | null {
  return currentAssistantMessageId;
}

function clearCurrentMessage(): void {
  setCurrentMessage(null);
  agentMessages.clear();
  answeredMessages.clear();
}

/** Messages of the running turn whose result arrived: complete, even if the turn then breaks. */
const answeredMessages = new Set<string>();

/** Ends a partial answer whose turn broke off; stored with the message, so a reload shows it too. */
export const CUT_OFF_MARK = '*⚠️ Abgebrochen: Verbindung zum Agenten verloren*';
export const CONNECTION_LOST_NOTICE =
  '⚠️ Die Verbindung zum Agenten ist abgebrochen. Der laufende Auftrag wurde beendet; bis dahin Geschriebenes bleibt erhalten.';
const LOST_TOOL_RESULT = 'Abgebrochen: Verbindung zum Agenten verloren';

function registerAgent(p: AgentPayload, type: string, task: string, parentAgentId?: string): AgentNode {
  const list = get(agents);
  const parent = parentAgentId ? list.find((a) => a.id === parentAgentId) : undefined;
  const node: AgentNode = {
    id: p.id || newId(),
    type: mapAgentType(type),
    status: 'active',
    task,
    startedAt: new Date(),
    toolCalls: [],
    depth: parent ? parent.depth + 1 : 0,
  };
  if (parentAgentId) node.parentAgentId = parentAgentId;
  if (p.model != null) node.model = p.model;
  agents.set([...list, node]);
  return node;
}

function setAgentStatus(id: string | undefined, status: AgentNode['status']): void {
  agents.update((list) => list.map((a) => (a.id === id ? { ...a, status } : a)));
}

function stopAllAgentsInStore(): void {
  agents.update((list) => list.map((a) => (a.status === 'stopped' ? a : { ...a, status: 'stopped' })));
}

function updateMessage(id: string, change: (m: UiMessage) => UiMessage): void {
  messages.update((list) => {
    // From the end: the message that receives streamed chunks is nearly always the last one.
    let i = list.length - 1;
    while (i >= 0 && list[i].id !== id) i--;
    if (i < 0) return list;
    const next = list.slice();
    next[i] = change(list[i]);
    return next;
  });
}

function onAgentStarted(p: AgentPayload): void {
  console.log('🤖 Agent gestartet:', p?.id);
  // A subagent (forwarded under the same name) never starts a turn: heard first, it means the
  // window joined a running one.
  if (p?.parentAgentId) noteTurnActivity();
  else noteTurnStart();
  const node = registerAgent(p ?? {}, p?.type || 'main', p?.task || 'Verarbeite...');
  isProcessing.set(true);
  processingPhase.set('thinking');
  const msg: UiMessage = { id: newId(), role: 'assistant', content: '', timestamp: new Date(), agentId: node.id };
  setCurrentMessage(msg.id);
  agentMessages.delete(node.id);
  agentMessages.set(node.id, msg.id);
  messages.update((list) => [...list, msg]);
}

function onAgentStopped(p: AgentPayload): void {
  console.log('⏹️ Agent gestoppt:', p?.id);
  setAgentStatus(p?.id, 'stopped');
  // Only the stop of the agent that owns the current message moves it: to the message of the
  // newest agent still active, so the main agent's answer goes on after a subagent stopped.
  if (p?.id !== undefined && agentMessages.get(p.id) === currentAssistantMessageId) {
    agentMessages.delete(p.id);
    const active = new Set(get(agents).filter((a) => a.status === 'active').map((a) => a.id));
    const owners = [...agentMessages.keys()].filter((id) => active.has(id));
    setCurrentMessage(owners.length ? agentMessages.get(owners[owners.length - 1])! : null);
  } else if (p?.id !== undefined) {
    agentMessages.delete(p.id);
  }
  if (!get(agents).some((a) => a.status === 'active')) {
    isProcessing.set(false);
    turnEnded();
  }
}

function onAllStopped(): void {
  console.log('⏹️ Alle Agents gestoppt');
  stopAllAgentsInStore();
  isProcessing.set(false);
  currentTool.set(null);
  processingPhase.set('idle');
  clearCurrentMessage();
  turnEnded();
}

function onSubagentStarted(p: AgentPayload): void {
  console.log('🤖 Subagent gestartet:', p?.id);
  processingPhase.set('subagent');
  registerAgent(p ?? {}, p?.type || 'explore', p?.task || 'Subagent-Aufgabe', p?.parentAgentId || undefined);
}

function onSubagentStopped(p: { id?: string; success?: boolean }): void {
  console.log('⏹️ Subagent gestoppt:', p?.id, p?.success ? 'OK' : 'FEHLER');
  setAgentStatus(p?.id, 'stopped');
}

function asObject(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

async function onToolStart(p: ToolStartPayload): Promise<void> {
  console.log('🔧 Tool Start:', p?.tool);
  noteTurnActivity();
  const tool = p?.tool || 'unknown';
  const input = asObject(p?.input);
  currentTool.set({ tool, input });
  processingPhase.set('tool-use');
  const now = new Date();
  const id = p?.id || newId();

  const agent = get(agents).find((a) => a.status === 'active');
  if (agent) {
    const record: ToolCallRecord = { id, agentId: agent.id, tool, args: input, status: 'running', startedAt: now };
    toolCallHistory.update((h) => [...h, record]);
    agents.update((list) => list.map((a) => (a.id === agent.id ? { ...a, toolCalls: [...a.toolCalls, record] } : a)));
  }

  const call: UiToolCall = { id: p?.id ?? '', tool, input, status: 'running', startedAt: now, key: `tc-${++toolKeySeq}` };
  messages.update((list) => {
    for (let i = list.length - 1; i >= 0; i--) {
      const m = list[i];
      if (m.role === 'user') break;
      if (m.role === 'assistant') {
        const next = list.slice();
        next[i] = { ...m, toolCalls: [...(m.toolCalls ?? []), call] };
        return next;
      }
    }
    return [...list, { id: `m-tool-${Date.now()}`, role: 'assistant', content: '', timestamp: now, toolCalls: [call] }];
  });

  await runReactions('toolStarted', p ?? {}, { writes: shouldWrite() });
}

async function onToolEnd(p: ToolEndPayload): Promise<void> {
  const ok = p?.success === true;
  console.log('✅ Tool Ende:', ok ? 'OK' : 'FEHLER');
  noteTurnActivity();
  currentTool.set(null);
  processingPhase.set('thinking');
  const now = new Date();
  const status: ToolCallRecord['status'] = ok ? 'completed' : 'failed';
  const result = p?.output;

  const history = get(toolCallHistory);
  let index = p?.id ? history.findIndex((r) => r.id === p.id) : -1;
  if (index < 0) {
    for (let i = history.length - 1; i >= 0; i--) {
      if (history[i].status === 'running') {
        index = i;
        break;
      }
    }
  }
  if (index >= 0) {
    const target = history[index];
    const done = (r: ToolCallRecord): ToolCallRecord => {
      const u: ToolCallRecord = { ...r, status, completedAt: now };
      if (result !== undefined) u.result = result;
      return u;
    };
    toolCallHistory.set(history.map((r, i) => (i === index ? done(r) : r)));
    agents.update((list) =>
      list.map((a) =>
        a.id === target.agentId ? { ...a, toolCalls: a.toolCalls.map((r) => (sameRecord(r, target) ? done(r) : r)) } : a,
      ),
    );
  }

  if (p?.id) {
    messages.update((list) => {
      for (let i = list.length - 1; i >= 0; i--) {
        const calls = list[i].toolCalls;
        if (!calls) continue;
        let j = -1;
        for (let k = calls.length - 1; k >= 0; k--) {
          if (calls[k].id === p.id) {
            j = k;
            break;
          }
        }
        if (j < 0) continue;
        const updated: UiToolCall = { ...calls[j], status: ok ? 'done' : 'error', completedAt: now };
        if (result !== undefined) updated.result = result;
        const next = list.slice();
        next[i] = { ...list[i], toolCalls: calls.map((c, k) => (k === j ? updated : c)) };
        return next;
      }
      return list;
    });
  }

  await runReactions('toolEnded', p ?? {}, { writes: shouldWrite() });
}

function sameRecord(a: ToolCallRecord, b: ToolCallRecord): boolean {
  return a.id === b.id && a.startedAt.getTime() === b.startedAt.getTime() && a.tool === b.tool;
}

function onClaudeText(p: { text?: string }): void {
  noteTurnActivity();
  processingPhase.set('streaming');
  const id = currentAssistantMessageId;
  const text = typeof p?.text === 'string' ? p.text : '';
  if (id && text) updateMessage(id, (m) => ({ ...m, content: m.content + text }));
}

async function onClaudeResult(p: ResultPayload): Promise<void> {
  const cost = typeof p?.cost === 'number' ? `$${p.cost.toFixed(4)}` : '-';
  console.log('📊 Ergebnis:', cost, p?.tokens, p?.model, p?.session_id);
  noteTurnActivity();
  const writes = shouldWrite();
  const sessionId = get(currentSessionId);

  let saved: UiMessage | null = null;
  const id = currentAssistantMessageId;
  if (id) {
    updateMessage(id, (m) => {
      const u: UiMessage = { ...m, content: m.content.trim() !== '' ? m.content : typeof p?.text === 'string' ? p.text : '' };
      if (p?.model) u.model = p.model;
      return u;
    });
    const msg = get(messages).find((m) => m.id === id);
    if (msg && msg.content.trim() !== '') saved = msg;
    answeredMessages.add(id);
  }
  if (p?.model) currentModel.set(p.model);

  const tokens = p?.tokens && typeof p.tokens === 'object' ? p.tokens : undefined;
  let totals: SessionStats | null = null;
  if (tokens || (typeof p?.cost === 'number' && p.cost !== 0)) {
    const s = get(sessionStats);
    totals = {
      totalTokensIn: s.totalTokensIn + (tokens?.input || 0),
      totalTokensOut: s.totalTokensOut + (tokens?.output || 0),
      totalCost: s.totalCost + (p?.cost || 0),
      messageCount: s.messageCount + 1,
    };
    sessionStats.set(totals);
    if (tokens?.input) contextUsage.update((u) => ({ ...u, inputTokens: tokens.input!, outputTokens: tokens.output || 0 }));
  }

  if (saved) {
    if (writes && sessionId) {
      try {
        await invoke('save_message', { message: toDbMessage(saved, sessionId) });
        console.log('💾 Nachricht gespeichert:', saved.role);
      } catch (err) {
        console.warn('Fehler beim Speichern der Nachricht:', (err as Error).message);
      }
    }
    await runReactions('answerSaved', saved, { writes });
  }

  if (p?.session_id && writes && sessionId) {
    try {
      await invoke('set_claude_session_id', { sessionId, claudeSessionId: p.session_id });
      console.log('🔗 Claude Session-ID gespeichert:', p.session_id);
    } catch (err) {
      console.warn('Claude Session-ID konnte nicht gespeichert werden:', (err as Error).message);
    }
  }

  if (totals && writes && sessionId) {
    // Once stored, the session lists of every window show the new figures.
    invoke('update_session_stats', {
      sessionId,
      tokenInput: totals.totalTokensIn,
      tokenOutput: totals.totalTokensOut,
      costUsd: totals.totalCost,
      messageCount: totals.messageCount,
    }).then(
      () =>
        emit('session-stats-saved', { sessionId }).catch((err: Error) =>
          console.warn('session-stats-saved konnte nicht gesendet werden:', err.message),
        ),
      (err: Error) => console.warn('Session-Stats speichern fehlgeschlagen:', err.message),
    );
  }
}

function onAgentsStopped(): void {
  console.log('🛑 STOPP-Signal empfangen');
  clearCurrentMessage();
  stopAllAgentsInStore();
  toolCallHistory.set([]);
  currentTool.set(null);
  processingPhase.set('idle');
  isProcessing.set(false);
  turnEnded();
}

/**
 * The daemon connection broke (or its reconnect gave up): a running turn can never finish. Its
 * partial answers are kept, marked as cut off and stored; running tool calls fail; a notice says
 * why the turn ended.
 */
async function onConnectionLost(): Promise<void> {
  if (!get(isProcessing) && currentAssistantMessageId === null) {
    console.log('🔌 Bridge-Verbindung getrennt (kein laufender Auftrag)');
    return;
  }
  console.warn('🔌 Verbindung zum Agenten während eines Auftrags verloren');
  const writes = shouldWrite();
  const sessionId = get(currentSessionId);
  const now = new Date();
  const turnMessages = new Set(agentMessages.values());
  if (currentAssistantMessageId) turnMessages.add(currentAssistantMessageId);
  const cut: UiMessage[] = [];
  messages.update((list) =>
    list.flatMap((m) => {
      let next = m;
      if (m.toolCalls?.some((c) => c.status === 'running')) {
        next = {
          ...next,
          toolCalls: m.toolCalls.map((c) =>
            c.status === 'running' ? { ...c, status: 'error', completedAt: now, result: LOST_TOOL_RESULT } : c,
          ),
        };
      }
      if (turnMessages.has(m.id) && !answeredMessages.has(m.id)) {
        // An answer that never got a word and no tool call would only stand there empty.
        if (m.content.trim() === '') return next.toolCalls?.length ? [next] : [];
        next = { ...next, content: `${m.content}\n\n${CUT_OFF_MARK}` };
        cut.push(next);
      }
      return [next];
    }),
  );
  toolCallHistory.update((h) =>
    h.map((r) => (r.status === 'running' ? { ...r, status: 'failed', completedAt: now, result: LOST_TOOL_RESULT } : r)),
  );
  stopAllAgentsInStore();
  currentTool.set(null);
  processingPhase.set('idle');
  isProcessing.set(false);
  clearCurrentMessage();
  turnEnded();
  addMessage('system', CONNECTION_LOST_NOTICE);
  if (!writes || !sessionId) return;
  for (const msg of cut) {
    try {
      await invoke('save_message', { message: toDbMessage(msg, sessionId) });
      console.log('💾 Abgebrochene Antwort gespeichert:', msg.id);
    } catch (err) {
      console.warn('Fehler beim Speichern der Nachricht:', (err as Error).message);
    }
  }
}

function onModeChanged(p: { mode?: string }): void {
  console.log('🔄 Agent-Modus geändert:', p?.mode);
  if (typeof p?.mode === 'string') agentMode.set(p.mode);
}

function onMonitor(p: MonitorPayload): void {
  recordMonitorEvent(
    p?.type ?? 'debug',
    p?.summary ?? '',
    asObject(p?.details),
    { agentId: p?.agentId, durationMs: p?.durationMs, error: p?.error },
    shouldWrite(),
  );
}

function lineCount(text: string): number {
  return text.split('\n').length;
}

function onFileChange(p: FileChangePayload): void {
  if (!p || typeof p.filePath !== 'string' || typeof p.contentBefore !== 'string' || typeof p.contentAfter !== 'string') {
    console.warn('⚠️ Datei-Aenderung ohne Pfad oder Inhalte ignoriert');
    return;
  }
  console.log('📝 Datei-Aenderung:', p.filePath);
  pendingChanges.update((list) => [
    ...list,
    { toolId: p.toolId, tool: p.tool ?? null, filePath: p.filePath, contentBefore: p.contentBefore, contentAfter: p.contentAfter, timestamp: new Date() },
  ]);
  const name = p.filePath.split('/').pop() ?? p.filePath;
  recordMonitorEvent(
    'tool',
    `Datei geaendert: ${name}`,
    { toolId: p.toolId, tool: p.tool, filePath: p.filePath, addedLines: lineCount(p.contentAfter) - lineCount(p.contentBefore) },
    {},
    shouldWrite(),
  );
}

async function loadMonitorEvents(): Promise<void> {
  try {
    const rows = await invoke('load_monitor_events', { limit: 500 });
    monitorEvents.set([...rows].reverse().map(fromDbMonitorEvent));
    console.log(`📊 ${rows.length} Monitor-Events aus DB geladen`);
  } catch (err) {
    console.warn('Fehler beim Laden der Monitor-Events:', (err as Error).message);
  }
}

type Handler<E extends EventName> = (payload: EventPayload<E>) => void | Promise<void>;

/** Each event's handler takes that event's payload type, so a wrong payload use fails the type check. */
const table = {
  'bridge-ready': () => console.log('✅ Bridge bereit'),
  'bridge-connection-lost': onConnectionLost,
  'bridge-disconnected': onConnectionLost,
  'session-created': async (p) => {
    console.log('📂 Session-Created Event empfangen:', p?.id);
    await runReactions('sessionCreated', { id: p?.id ?? '' }, { writes: shouldWrite() });
  },
  'agent-started': onAgentStarted,
  'agent-stopped': onAgentStopped,
  'all-stopped': onAllStopped,
  'subagent-started': onSubagentStarted,
  'subagent-stopped': onSubagentStopped,
  'tool-start': onToolStart,
  'tool-end': onToolEnd,
  'claude-text': onClaudeText,
  'claude-result': onClaudeResult,
  'agents-stopped': onAgentsStopped,
  'mode-changed': onModeChanged,
  monitor: onMonitor,
  'file-change': onFileChange,
  'turn-writer': noteWriterClaim,
  'chat-reattached': noteChatReattached,
} satisfies { [E in EventName]?: Handler<E> };

type WiredEvent = keyof typeof table;
const handlers: { [E in WiredEvent]: Handler<E> } = table;

function wire<E extends WiredEvent>(name: E): Promise<Unlisten> {
  const handler: Handler<E> = handlers[name];
  return listen(name, (e) => handler(e.payload));
}

/** Removes earlier listeners, loads the stored monitor events, then registers every listener. */
export async function initEventListeners(): Promise<void> {
  console.log('🎧 Initialisiere Event-Listener...');
  removeEventListeners();
  await loadMonitorEvents();
  const registered: Unlisten[] = [];
  for (const name of Object.keys(table) as WiredEvent[]) registered.push(await wire(name));
  handles = registered;
  console.log('✅ Event-Listener initialisiert');
}

export function removeEventListeners(): void {
  for (const unlisten of handles) unlisten();
  handles = [];
}

/** For tests: forget the module state of an earlier page. */
export function resetWiringState(): void {
  removeEventListeners();
  clearCurrentMessage();
  toolKeySeq = 0;
}

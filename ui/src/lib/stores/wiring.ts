// The wiring of the backend's events into this window's stores, and the module state it needs:
// the assistant message that receives the running turn's streamed text, which agent owns it, and
// the registered listener handles. Backend writes that follow an event are made only when
// ./writer.ts says this window writes; the stores follow every event in every window.

import { get, writable } from 'svelte/store';
import { emit, invoke, listenAll } from '$lib/bridge';
import type {
  AgentPayload,
  EventHandler,
  EventHandlers,
  EventName,
  CheckpointUnavailablePayload,
  EventPayload,
  FileChangePayload,
  MonitorPayload,
  ResultPayload,
  RunningTurn,
  ToolEndPayload,
  Listening,
  ToolStartPayload,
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
  unrestorableChanges,
  recordMonitorEvent,
  sessionStats,
  setMessagesFromDb,
  toolCallHistory,
} from './index';
import type { AgentNode, PendingChange, ProcessingPhase, SessionStats, ToolCallRecord, UiMessage, UiToolCall } from './types';
import { runReactions } from './reactions';
import { saveChatMessage } from './message_saving';
import {
  noteChatReattached,
  noteTurnActivity,
  noteTurnStart,
  noteTurnWriter,
  noteWindowGone,
  noteWriterClaim,
  shouldWrite,
  takeUnfollowedTurn,
  turnEnded,
  writerLabel,
} from './writer';

let currentAssistantMessageId: string | null = null;
/** Mirrors `currentAssistantMessageId` for the message view (cursor and phase of the streaming message). */
export const streamingMessageId = writable<string | null>(null);

function setCurrentMessage(id: string | null): void {
  currentAssistantMessageId = id;
  streamingMessageId.set(id);
}
/** Which agent's message each streamed message is: agent id → message id, in start order. */
const agentMessages = new Map<string, string>();
let listening: Listening | null = null;
let toolKeySeq = 0;

/** The id of the message that receives streamed text now (for the view's cursor). */
export function getCurrentAssistantMessageId(): string | null {
  return currentAssistantMessageId;
}

function clearCurrentMessage(): void {
  setCurrentMessage(null);
  agentMessages.clear();
  answeredMessages.clear();
  partialMessageId = null;
}

// A message this window began in the middle of its turn with only the text it heard: the result's
// text is the whole answer.
let partialMessageId: string | null = null;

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
  joining = null; // from here on this window follows the turn itself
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
  if (joining?.asked && p?.id !== undefined) joining.stopped.add(p.id);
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
  if (joining?.asked) joining.allStopped = true;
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
  if (p?.inputOmitted && typeof p.inputOmitted === 'object') call.omitted = p.inputOmitted;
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
  else if (!id && text && joining?.asked) joining.text.push(text);
}

async function onClaudeResult(p: ResultPayload): Promise<void> {
  const cost = typeof p?.cost === 'number' ? `$${p.cost.toFixed(4)}` : '-';
  console.log('📊 Ergebnis:', cost, p?.tokens, p?.model, p?.session_id);
  noteTurnActivity();
  const writes = shouldWrite();
  const sessionId = get(currentSessionId);
  wroteLastResult = writes && !!sessionId;

  let saved: UiMessage | null = null;
  const id = currentAssistantMessageId;
  // An answer that ended while this window was not following its turn is in the store only.
  if (!id) missedAnswer = true;
  if (!id && joining?.asked) joining.result = p ?? {};
  if (id) {
    const whole = id === partialMessageId && typeof p?.text === 'string' && p.text.trim() !== '';
    updateMessage(id, (m) => {
      const u: UiMessage = {
        ...m,
        content: whole ? p.text! : m.content.trim() !== '' ? m.content : typeof p?.text === 'string' ? p.text : '',
      };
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
      if (await saveChatMessage(saved, sessionId)) console.log('💾 Nachricht gespeichert:', saved.role);
    }
    await runReactions('answerSaved', saved, { writes });
  }
  if (writes && sessionId) await writeTurnRecords(p, totals, sessionId);
}

/** The result's agent session id and the session's new totals, into the session. */
async function writeTurnRecords(p: ResultPayload, totals: SessionStats | null, sessionId: string): Promise<void> {
  if (p?.session_id) {
    try {
      await invoke('set_claude_session_id', { sessionId, claudeSessionId: p.session_id });
      console.log('🔗 Claude Session-ID gespeichert:', p.session_id);
    } catch (err) {
      console.warn('Claude Session-ID konnte nicht gespeichert werden:', (err as Error).message);
    }
  }

  if (totals) {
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
  if (joining?.asked) joining.allStopped = true;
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
    if (await saveChatMessage(msg, sessionId)) console.log('💾 Abgebrochene Antwort gespeichert:', msg.id);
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
  const change: PendingChange = {
    toolId: p.toolId,
    tool: p.tool ?? null,
    filePath: p.filePath,
    contentBefore: p.contentBefore,
    contentAfter: p.contentAfter,
    timestamp: new Date(),
  };
  if (p.tooLarge) change.tooLarge = { before: Number(p.sizeBefore) || 0, after: Number(p.sizeAfter) || 0 };
  pendingChanges.update((list) => [...list, change]);
  const name = p.filePath.split('/').pop() ?? p.filePath;
  recordMonitorEvent(
    'tool',
    `Datei geaendert: ${name}`,
    { toolId: p.toolId, tool: p.tool, filePath: p.filePath, addedLines: lineCount(p.contentAfter) - lineCount(p.contentBefore) },
    {},
    shouldWrite(),
  );
}

function onCheckpointUnavailable(p: CheckpointUnavailablePayload): void {
  if (!p || typeof p.toolId !== 'string' || typeof p.reason !== 'string') return;
  console.warn('⚠️ Kein Checkpoint:', p.reason);
  unrestorableChanges.update((all) => ({ ...all, [p.toolId]: p.reason }));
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

// ---- Joining a running turn ----
// A window that starts while a turn runs (the chat just detached, a reload) has heard neither the
// turn's start nor its text so far: it would show the question without the answer and say that no
// turn runs. It asks the other windows for the turn's state. Every window hears every event in the
// same order, so the state the answering window sends holds exactly the events before the request;
// the text that arrives between the request and the answer is kept here and appended.

interface Joining {
  id: string;
  asked: boolean; // the request came back: what follows is not in the answer
  text: string[];
  result: ResultPayload | null;
  stopped: Set<string>;
  allStopped: boolean;
  timer: ReturnType<typeof setTimeout>;
}
let joining: Joining | null = null;

// A result heard without a message to put it in: this window shows the question without its answer.
let missedAnswer = false;
// This window writes the answer of the last result it heard, so it knows when that answer is stored.
let wroteLastResult = false;

/** Milliseconds a window waits for the state of a running turn; no answer means none runs. */
export const JOIN_DEADLINE_MS = 5000;

/** The running turn as another window needs it, or null when none runs here. */
export function runningTurn(): RunningTurn | null {
  const id = currentAssistantMessageId;
  if (!id || !get(isProcessing)) return null;
  const msg = get(messages).find((m) => m.id === id);
  if (!msg) return null;
  const message: RunningTurn['message'] = { id, content: msg.content, timestamp: msg.timestamp.toISOString() };
  const writer = writerLabel();
  if (msg.agentId !== undefined) message.agentId = msg.agentId;
  if (msg.model !== undefined) message.model = msg.model;
  const active = get(agents).filter((a) => a.status === 'active');
  return {
    message,
    ...(writer !== null ? { writer } : {}),
    phase: get(processingPhase),
    agents: active.map((a) => {
      const out: RunningTurn['agents'][number] = { id: a.id, type: a.type, task: a.task, startedAt: a.startedAt.toISOString() };
      if (a.parentAgentId !== undefined) out.parentAgentId = a.parentAgentId;
      if (a.model !== undefined) out.model = a.model;
      return out;
    }),
  };
}

/** Asks the other windows for the running turn's state (after the start-up has loaded the session). */
export async function joinRunningTurn(): Promise<void> {
  if (joining || currentAssistantMessageId) return;
  const id = newId();
  joining = {
    id,
    asked: false,
    text: [],
    result: null,
    stopped: new Set(),
    allStopped: false,
    timer: setTimeout(() => {
      const j = joining;
      if (j?.id !== id) return;
      joining = null;
      // No window answered: none follows a turn. The main window then follows what it heard of
      // one alone (it was reloaded in its middle) and writes it; elsewhere an answer missed
      // meanwhile is read from the store.
      if ((j.text.length > 0 || j.result !== null) && takeUnfollowedTurn()) followAlone(j);
      else void reloadMissedAnswer();
    }, JOIN_DEADLINE_MS),
  };
  try {
    await emit('turn-state-request', { windowId: id });
  } catch (err) {
    console.warn('Laufender Turn konnte nicht erfragt werden:', (err as Error).message);
    stopJoining();
  }
}

function stopJoining(): void {
  if (joining) clearTimeout(joining.timer);
  joining = null;
}

function onTurnStateRequest(p: { windowId?: string } | null): void {
  if (!p?.windowId) return;
  if (joining?.id === p.windowId) {
    joining.asked = true;
    return;
  }
  const to = p.windowId;
  const send = (state: RunningTurn | null) =>
    emit('turn-state', { to, state }).catch((err: Error) =>
      console.warn('Turn-Zustand konnte nicht gesendet werden:', err.message),
    );
  const state = runningTurn();
  if (state) {
    void send(state);
    return;
  }
  // The turn may have ended before the request came: the window that writes its answer says
  // "none runs" once that answer is stored, so the asking window can read it from there.
  if (wroteLastResult) void resultWrites.then(() => send(null));
}

function onTurnState(p: { to?: string; state?: RunningTurn | null } | null): void {
  const j = joining;
  if (!j || !j.asked || p?.to !== j.id) return;
  if (p.state === null) {
    stopJoining();
    void reloadMissedAnswer();
    return;
  }
  if (!p.state?.message?.id) return;
  stopJoining();
  adoptTurn(p.state, j);
}

/** Reads the session's messages again when this window heard an answer end that it did not show. */
async function reloadMissedAnswer(): Promise<void> {
  const sessionId = get(currentSessionId);
  if (!missedAnswer || !sessionId || currentAssistantMessageId) return;
  missedAnswer = false;
  try {
    const rows = await invoke('load_messages', { sessionId });
    // A turn started or another session opened meanwhile: that one's messages are shown now.
    if (currentAssistantMessageId || get(currentSessionId) !== sessionId) return;
    setMessagesFromDb(rows);
  } catch (err) {
    console.warn('Nachrichten konnten nicht neu geladen werden:', (err as Error).message);
  }
}

function dateOr(text: unknown, fallback: Date): Date {
  const d = new Date(typeof text === 'string' ? text : NaN);
  return Number.isNaN(d.getTime()) ? fallback : d;
}

function adoptTurn(state: RunningTurn, j: Joining): void {
  missedAnswer = false; // the answer's text so far came with the state
  const m = state.message;
  let content = m.content + j.text.join('');
  const resultText = typeof j.result?.text === 'string' ? j.result.text : '';
  if (content.trim() === '' && resultText) content = resultText;
  const still = j.allStopped ? [] : state.agents.filter((a) => !j.stopped.has(a.id));
  noteTurnActivity();
  // The window that writes the turn, told by the window that answered: after a reload, that may be this one.
  if (state.writer !== undefined) noteTurnWriter(state.writer);
  // Added empty, then filled: the chat panel stores what is added to the list, and this answer is
  // stored by the window that writes the turn.
  if (!get(messages).some((x) => x.id === m.id)) {
    const shown: UiMessage = { id: m.id, role: 'assistant', content: '', timestamp: dateOr(m.timestamp, new Date()) };
    if (m.agentId !== undefined) shown.agentId = m.agentId;
    if (m.model !== undefined) shown.model = m.model;
    messages.update((list) => [...list, shown]);
  }
  updateMessage(m.id, (x) => ({ ...x, content }));
  if (still.length === 0) {
    // The turn ended before the answer came: its text is all there, nothing runs any more. Its
    // result came while this window, which writes it, had no message to put it in.
    const writes = shouldWrite();
    turnEnded();
    const shown = get(messages).find((x) => x.id === m.id);
    if (writes && j.result && shown) writeMissedResult(shown, j.result);
    return;
  }
  const known = new Set(get(agents).map((a) => a.id));
  for (const a of still) {
    if (known.has(a.id)) continue;
    const node = registerAgent({ id: a.id, model: a.model }, a.type, a.task, a.parentAgentId);
    node.startedAt = dateOr(a.startedAt, node.startedAt);
  }
  setCurrentMessage(m.id);
  if (m.agentId !== undefined) agentMessages.set(m.agentId, m.id);
  isProcessing.set(true);
  processingPhase.set(state.phase as ProcessingPhase);
}

/**
 * The main window, reloaded in the middle of a turn that no other window follows, shows and writes
 * what it heard of it: the whole answer once its result came, else the text so far, which the
 * result then replaces.
 */
function followAlone(j: Joining): void {
  const resultText = typeof j.result?.text === 'string' ? j.result.text : '';
  const content = resultText.trim() !== '' ? resultText : j.text.join('');
  if (content.trim() === '' && !j.result) return;
  missedAnswer = false;
  const msg: UiMessage = { id: newId(), role: 'assistant', content, timestamp: new Date() };
  if (j.result?.model) msg.model = j.result.model;
  // Added empty, then filled: the chat panel stores what is added to the list; this is written below.
  messages.update((list) => [...list, { ...msg, content: '' }]);
  updateMessage(msg.id, (x) => ({ ...x, content }));
  if (j.result || j.allStopped) {
    if (j.result && content.trim() !== '') writeMissedResult(msg, j.result);
    return;
  }
  setCurrentMessage(msg.id);
  partialMessageId = msg.id;
  isProcessing.set(true);
  processingPhase.set('streaming');
}

/** Writes a result this window heard before it had the answer's message, now that it has it. */
function writeMissedResult(msg: UiMessage, p: ResultPayload): void {
  const sessionId = get(currentSessionId);
  if (!sessionId) return;
  wroteLastResult = true;
  const tokens = p?.tokens && typeof p.tokens === 'object' ? p.tokens : undefined;
  const totals = tokens || (typeof p?.cost === 'number' && p.cost !== 0) ? get(sessionStats) : null;
  const done = (async () => {
    if (msg.content.trim() !== '') {
      if (await saveChatMessage(msg, sessionId)) console.log('💾 Nachricht gespeichert:', msg.role);
      await runReactions('answerSaved', msg, { writes: true });
    }
    await writeTurnRecords(p, totals, sessionId);
  })();
  resultWrites = resultWrites.then(() => done).catch(() => {});
}

// The backend writes of the results heard so far (saving the answer, the session id).
let resultWrites: Promise<void> = Promise.resolve();

/** Resolves once no turn runs and this window's writes of the results before have ended. */
export function whenTurnSettled(): Promise<void> {
  return new Promise((resolve) => {
    let unsubscribe: (() => void) | null = null;
    let done = false;
    unsubscribe = isProcessing.subscribe((running) => {
      if (running || done) return;
      done = true;
      queueMicrotask(() => unsubscribe?.());
      void resultWrites.then(() => resolve());
    });
  });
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
  'claude-result': (p) => {
    const done = onClaudeResult(p);
    resultWrites = resultWrites.then(() => done).catch(() => {});
    return done;
  },
  'agents-stopped': onAgentsStopped,
  'mode-changed': onModeChanged,
  monitor: onMonitor,
  'file-change': onFileChange,
  'checkpoint-unavailable': onCheckpointUnavailable,
  'turn-writer': noteWriterClaim,
  'chat-reattached': noteChatReattached,
  'window-page-gone': noteWindowGone,
  'turn-state-request': onTurnStateRequest,
  'turn-state': onTurnState,
} satisfies { [E in EventName]?: Handler<E> };

type WiredEvent = keyof typeof table;
const handlers: { [E in WiredEvent]: Handler<E> } = table;

function wired<E extends WiredEvent>(name: E): EventHandler<E> {
  const handler: Handler<E> = handlers[name];
  return (e) => handler(e.payload);
}

/** Removes earlier listeners, loads the stored monitor events, then registers every listener. */
export async function initEventListeners(): Promise<void> {
  console.log('🎧 Initialisiere Event-Listener...');
  removeEventListeners();
  await loadMonitorEvents();
  const names = Object.keys(table) as WiredEvent[];
  const set = listenAll(Object.fromEntries(names.map((name) => [name, wired(name)])) as EventHandlers);
  listening = set;
  const complete = await set.ready;
  // A set removed meanwhile (the page went, or a newer start replaced it) is no failure of this one.
  if (!complete && listening === set) throw new Error('nicht jeder Event-Listener wurde registriert');
  if (!complete) return;
  // Marked for whoever measures or drives the page: from here on this window hears every event.
  performance.mark('event-listeners-ready');
  console.log('✅ Event-Listener initialisiert');
}

export function removeEventListeners(): void {
  listening?.();
  listening = null;
  stopJoining();
}

/** For tests: forget the module state of an earlier page. */
export function resetWiringState(): void {
  removeEventListeners();
  clearCurrentMessage();
  toolKeySeq = 0;
  partialMessageId = null;
  missedAnswer = false;
  wroteLastResult = false;
}

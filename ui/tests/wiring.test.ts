// The stores and the event wiring of one window, driven by the test double of the native shell.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import {
  agentCount,
  agentTree,
  agents,
  contextPercent,
  contextUsage,
  currentModel,
  currentSessionId,
  currentTool,
  isProcessing,
  messages,
  monitorEvents,
  pendingChanges,
  processingPhase,
  recordMonitorEvent,
  resetTurnState,
  sessionStats,
  setMessagesFromDb,
  toDbMessage,
  toolCallHistory,
  zeroStats,
  mapAgentType,
  MONITOR_CAP,
  flushMonitorEvents,
} from '$lib/stores';
import type { MonitorEvent } from '$lib/bridge';
import {
  CONNECTION_LOST_NOTICE,
  CUT_OFF_MARK,
  initEventListeners,
  JOIN_DEADLINE_MS,
  removeEventListeners,
  resetWiringState,
  streamingMessageId,
} from '$lib/stores/wiring';
import { beginOwnedTurn, cancelOwnedTurn, resetWriter, setMainWindow } from '$lib/stores/writer';
import { registerTurnReactions } from '$lib/stores/reactions';

let shell: FakeVelmora;

function resetStores(): void {
  resetTurnState();
  pendingChanges.set([]);
  monitorEvents.set([]);
  sessionStats.set(zeroStats());
  contextUsage.set({ inputTokens: 0, outputTokens: 0, contextLimit: 200000 });
  currentSessionId.set(null);
  currentModel.set('');
  currentTool.set(null);
  processingPhase.set('idle');
}

const flush = () => new Promise((r) => setTimeout(r, 0));

async function startWindow(main = true, sessionId: string | null = 'sess-1', label?: string): Promise<void> {
  resetWriter(main, label);
  currentSessionId.set(sessionId);
  await initEventListeners();
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  shell.reply('load_monitor_events', []);
  for (const name of ['save_message', 'set_claude_session_id', 'update_session_stats', 'save_monitor_event'] as const) {
    shell.reply(name, null);
  }
  resetWiringState();
  resetStores();
});

afterEach(() => {
  removeEventListeners();
  delete window.__VELMORA__;
});

function playTurn(text: string[], result: object, agentId = 'agent-1'): void {
  shell.fire('agent-started', { id: agentId, type: 'Main', task: 'Aufgabe', model: 'opus' });
  for (const t of text) shell.fire('claude-text', { text: t });
  shell.fire('claude-result', result);
}

describe('initEventListeners', () => {
  it('loads the newest 500 monitor events oldest first, then registers each listener once', async () => {
    const rows: MonitorEvent[] = [
      { id: 'b', timestamp: '2026-01-02T00:00:00.000Z', event_type: 'api', summary: 'neu', details: '{"x":1}', agent_id: null, session_id: null, duration_ms: 40, error: null },
      { id: 'a', timestamp: '2026-01-01T00:00:00.000Z', event_type: 'hook', summary: 'alt', details: '', agent_id: 'ag', session_id: null, duration_ms: null, error: 'kaputt' },
    ];
    shell.reply('load_monitor_events', rows);
    await initEventListeners();
    await initEventListeners(); // a second call replaces the first set
    expect(shell.callsOf('load_monitor_events')).toEqual([{ limit: 500 }, { limit: 500 }]);
    expect(get(monitorEvents).map((e) => [e.id, e.details, e.agentId, e.durationMs, e.error])).toEqual([
      ['a', {}, 'ag', undefined, 'kaputt'],
      ['b', { x: 1 }, undefined, 40, undefined],
    ]);
    for (const name of ['agent-started', 'claude-text', 'file-change', 'monitor', 'mode-changed', 'turn-writer']) {
      expect(shell.listenerCount(name)).toBe(1);
    }
    removeEventListeners();
    expect(shell.listenerCount('claude-text')).toBe(0);
  });

  it('a failed monitor load keeps the store and still wires the events', async () => {
    recordMonitorEvent('debug', 'vorher', {}, {}, false);
    shell.fail('load_monitor_events', 'DB weg');
    await initEventListeners();
    expect(get(monitorEvents).map((e) => e.summary)).toEqual(['vorher']);
    expect(shell.listenerCount('claude-text')).toBe(1);
  });
});

describe('a streamed turn', () => {
  it('streams into one assistant message, saves it and adds tokens and cost to the session', async () => {
    sessionStats.set({ totalTokensIn: 100, totalTokensOut: 10, totalCost: 0.5, messageCount: 2 });
    await startWindow();
    shell.fire('agent-started', { id: 'agent-1', type: 'Main', task: 'Aufgabe', model: 'opus' });
    expect(get(isProcessing)).toBe(true);
    expect(get(processingPhase)).toBe('thinking');
    const id = get(streamingMessageId);
    for (const t of ['Hallo ', '**Welt**', '\n```ts\nconst a = 1;\n```']) shell.fire('claude-text', { text: t });
    expect(get(processingPhase)).toBe('streaming');
    shell.fire('claude-result', { cost: 0.25, tokens: { input: 30000, output: 40 }, session_id: 'cs-9', model: 'sonnet', text: 'ignoriert' });
    await flush();
    shell.fire('agent-stopped', { id: 'agent-1' });
    shell.fire('all-stopped', null);

    const [msg] = get(messages);
    expect(msg).toMatchObject({ id, role: 'assistant', content: 'Hallo **Welt**\n```ts\nconst a = 1;\n```', model: 'sonnet', agentId: 'agent-1' });
    expect(shell.callsOf('save_message')).toEqual([{ message: toDbMessage(msg, 'sess-1') }]);
    expect(shell.callsOf('save_message')[0].message.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(shell.callsOf('set_claude_session_id')).toEqual([{ sessionId: 'sess-1', claudeSessionId: 'cs-9' }]);
    expect(shell.callsOf('update_session_stats')).toEqual([
      { sessionId: 'sess-1', tokenInput: 30100, tokenOutput: 50, costUsd: 0.75, messageCount: 3 },
    ]);
    expect(get(contextUsage)).toEqual({ inputTokens: 30000, outputTokens: 40, contextLimit: 200000 });
    expect(get(contextPercent)).toBe(15);
    expect(get(currentModel)).toBe('sonnet');
    expect(get(isProcessing)).toBe(false);
    expect(get(processingPhase)).toBe('idle');
    expect(get(streamingMessageId)).toBeNull();
  });

  it.each([
    ['no tokens and no cost', { session_id: 's', text: 'x' }],
    ['cost 0 and no tokens', { cost: 0, text: 'x' }],
  ])('a result with %s leaves the statistics untouched', async (_name, result) => {
    await startWindow();
    playTurn(['Antwort'], result);
    await flush();
    expect(get(sessionStats)).toEqual(zeroStats());
    expect(shell.callsOf('update_session_stats')).toEqual([]);
    expect(shell.callsOf('save_message')).toHaveLength(1);
  });

  it('the context figure starts at zero when another session becomes current; the limit stays', async () => {
    await startWindow();
    contextUsage.set({ inputTokens: 0, outputTokens: 0, contextLimit: 100000 });
    playTurn(['a'], { tokens: { input: 80000, output: 300 } });
    await flush();
    expect(get(contextPercent)).toBe(80);
    currentSessionId.set('sess-1'); // the same session again: nothing changes
    expect(get(contextUsage)).toEqual({ inputTokens: 80000, outputTokens: 300, contextLimit: 100000 });
    currentSessionId.set('sess-2');
    expect(get(contextUsage)).toEqual({ inputTokens: 0, outputTokens: 0, contextLimit: 100000 });
    expect(get(contextPercent)).toBe(0);
    currentSessionId.set(null);
    expect(get(contextUsage).contextLimit).toBe(100000);
  });

  it('tokens without input count but leave the context usage alone', async () => {
    await startWindow();
    playTurn(['a'], { tokens: { output: 7 } });
    await flush();
    expect(get(sessionStats)).toEqual({ totalTokensIn: 0, totalTokensOut: 7, totalCost: 0, messageCount: 1 });
    expect(get(contextUsage).inputTokens).toBe(0);
  });

  it.each([
    ['streamed text wins over the result text', ['gestreamt'], 'final', 'gestreamt', 1],
    ['the result text fills an empty message', [], 'final', 'final', 1],
    ['blank streamed text is replaced by the result text', ['  \n'], 'final', 'final', 1],
    ['a blank answer is neither saved nor offered', [], '   ', '   ', 0],
  ])('%s', async (_name, chunks, text, content, saves) => {
    const answers: string[] = [];
    const off = registerTurnReactions({ answerSaved: (m) => void answers.push(m.content) });
    await startWindow();
    playTurn(chunks, { text });
    await flush();
    off();
    expect(get(messages)[0].content).toBe(content);
    expect(shell.callsOf('save_message')).toHaveLength(saves);
    expect(answers).toHaveLength(saves);
  });

  it('without a current session nothing is written, but the stores follow', async () => {
    await startWindow(true, null);
    playTurn(['x'], { tokens: { input: 5, output: 1 }, session_id: 's' });
    await flush();
    expect(get(sessionStats).totalTokensIn).toBe(5);
    expect(shell.calls.filter((c) => c.name !== 'load_monitor_events')).toEqual([]);
  });

  it('a failing save is logged and the turn goes on', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.fail('save_message', 'Platte voll');
    await startWindow();
    playTurn(['x'], { session_id: 's' });
    await flush();
    expect(warn).toHaveBeenCalledWith('Fehler beim Speichern der Nachricht:', 'Platte voll');
    expect(shell.callsOf('set_claude_session_id')).toHaveLength(1);
  });

  it('text without a current message is dropped', async () => {
    await startWindow();
    shell.fire('claude-text', { text: 'verloren' });
    expect(get(messages)).toEqual([]);
  });
});

describe('subagents and the current message', () => {
  it('a subagent stopping mid-turn keeps the main answer going into its own message', async () => {
    await startWindow();
    shell.fire('agent-started', { id: 'main', type: 'Main' });
    shell.fire('claude-text', { text: 'Ich delegiere. ' });
    shell.fire('agent-started', { id: 'sub', type: 'Explore' });
    shell.fire('claude-text', { text: 'Sub-Text' });
    shell.fire('agent-stopped', { id: 'sub' });
    expect(get(isProcessing)).toBe(true);
    shell.fire('claude-text', { text: 'Weiter im Hauptagenten.' });
    shell.fire('claude-result', { text: 'x', tokens: { input: 1, output: 1 } });
    await flush();
    const byAgent = Object.fromEntries(get(messages).map((m) => [m.agentId, m.content]));
    expect(byAgent).toEqual({ main: 'Ich delegiere. Weiter im Hauptagenten.', sub: 'Sub-Text' });
    expect(shell.callsOf('save_message').map((c) => c.message.agent_id)).toEqual(['main']);
    shell.fire('agent-stopped', { id: 'main' });
    expect(get(isProcessing)).toBe(false);
    expect(get(streamingMessageId)).toBeNull();
    expect(get(processingPhase)).toBe('streaming'); // agent-stopped alone keeps the last phase
  });

  it('stopping an agent that owns no message leaves the current one alone', async () => {
    await startWindow();
    shell.fire('agent-started', { id: 'main' });
    shell.fire('subagent-started', { id: 's1', parentAgentId: 'main' });
    shell.fire('agent-stopped', { id: 's1' });
    shell.fire('claude-text', { text: 'noch da' });
    expect(get(messages)[0].content).toBe('noch da');
  });

  it('agent types, depths and the tree; a missing parent makes a root of depth 0', async () => {
    await startWindow();
    shell.fire('agent-started', { id: 'm', type: 'Main Agent' });
    shell.fire('subagent-started', { id: 'c1', parentAgentId: 'm', type: 'implement', depth: 7 });
    shell.fire('subagent-started', { id: 'g1', parentAgentId: 'c1' });
    shell.fire('subagent-started', { id: 'orphan', parentAgentId: 'weg', type: 'Review' });
    expect(get(processingPhase)).toBe('subagent');
    expect(get(agents).map((a) => [a.id, a.type, a.depth, a.task])).toEqual([
      ['m', 'main', 0, 'Verarbeite...'],
      ['c1', 'code', 1, 'Subagent-Aufgabe'],
      ['g1', 'explore', 2, 'Subagent-Aufgabe'],
      ['orphan', 'review', 0, 'Subagent-Aufgabe'],
    ]);
    const tree = get(agentTree);
    expect(tree.map((n) => n.agent.id)).toEqual(['m', 'orphan']);
    expect(tree[0].children[0].agent.id).toBe('c1');
    expect(tree[0].children[0].children[0].agent.id).toBe('g1');
    shell.fire('subagent-stopped', { id: 'g1', success: false });
    expect(get(agentCount)).toEqual({ total: 4, active: 3, waiting: 0, idle: 0, mainAgents: 1, subAgents: 3 });
  });

  it.each([
    ['main', 'main'],
    ['Main', 'main'],
    ['general-purpose', 'explore'],
    ['Plan', 'plan'],
    ['Bash', 'bash'],
    ['implement', 'code'],
    ['Test', 'test'],
    ['review', 'review'],
    ['MAIN', 'explore'],
    ['constructor', 'explore'],
  ])('mapAgentType(%s) = %s', (name, type) => {
    expect(mapAgentType(name)).toBe(type);
  });
});

describe('a lost daemon connection', () => {
  it.each(['bridge-connection-lost', 'bridge-disconnected'])(
    '%s mid-turn ends the turn, keeps and stores the partial answer marked as cut off, fails running tools',
    async (event) => {
      await startWindow();
      shell.fire('agent-started', { id: 'agent-1', type: 'Main', task: 'Aufgabe' });
      shell.fire('claude-text', { text: 'Erster Teil' });
      shell.fire('tool-start', { id: 'tool-1', tool: 'Bash', input: { command: 'make' } });
      shell.fire(event);
      await flush();

      expect(get(isProcessing)).toBe(false);
      expect(get(processingPhase)).toBe('idle');
      expect(get(streamingMessageId)).toBeNull();
      expect(get(agents).every((a) => a.status === 'stopped')).toBe(true);
      expect(get(toolCallHistory).map((r) => r.status)).toEqual(['failed']);
      const [answer, notice] = get(messages);
      expect(answer.content).toBe(`Erster Teil\n\n${CUT_OFF_MARK}`);
      expect(answer.toolCalls?.map((c) => c.status)).toEqual(['error']);
      expect(notice).toMatchObject({ role: 'system', content: CONNECTION_LOST_NOTICE });
      expect(shell.callsOf('save_message')).toEqual([{ message: toDbMessage(answer, 'sess-1') }]);

      // Late text of the broken turn reaches no message.
      shell.fire('claude-text', { text: 'zu spät' });
      expect(get(messages).map((m) => m.content).join()).not.toContain('zu spät');
    },
  );

  it.each([
    ['no turn running: nothing changes', false, false, [], 0],
    ['a turn without a word drops its empty answer', true, false, ['system'], 0],
    ['an answer whose result came is complete: not marked, not stored again', true, true, ['assistant', 'system'], 1],
  ])('%s', async (_name, started, answered, roles, saves) => {
    await startWindow();
    if (started) shell.fire('agent-started', { id: 'agent-1', type: 'Main' });
    if (answered) {
      shell.fire('claude-text', { text: 'Fertig.' });
      shell.fire('claude-result', { text: 'Fertig.' });
      await flush();
    }
    shell.fire('bridge-connection-lost');
    await flush();
    expect(get(messages).map((m) => m.role)).toEqual(roles);
    expect(get(messages).some((m) => m.content.includes(CUT_OFF_MARK))).toBe(false);
    expect(shell.callsOf('save_message')).toHaveLength(saves);
    expect(get(isProcessing)).toBe(false);
  });

  it('a window that does not write the turn follows it but stores nothing', async () => {
    await startWindow(false);
    shell.fire('agent-started', { id: 'agent-1', type: 'Main' });
    shell.fire('claude-text', { text: 'Teil' });
    shell.fire('bridge-connection-lost');
    await flush();
    expect(get(messages)[0].content).toBe(`Teil\n\n${CUT_OFF_MARK}`);
    expect(shell.callsOf('save_message')).toEqual([]);
  });
});

describe('tool calls', () => {
  it('start and end update the history, the agent and the chat card', async () => {
    const seen: string[] = [];
    const off = registerTurnReactions({
      toolStarted: (p, ctx) => void seen.push(`start ${p.id} ${ctx.writes}`),
      toolEnded: (p) => void seen.push(`end ${p.id}`),
    });
    await startWindow();
    shell.fire('agent-started', { id: 'a' });
    shell.fire('tool-start', { id: 't1', tool: 'Read', input: { file_path: '/x' } });
    expect(get(currentTool)).toEqual({ tool: 'Read', input: { file_path: '/x' } });
    expect(get(processingPhase)).toBe('tool-use');
    shell.fire('tool-end', { id: 't1', tool: 'Read', success: true, output: 'inhalt' });
    await flush();
    off();
    expect(get(currentTool)).toBeNull();
    expect(get(processingPhase)).toBe('thinking');
    expect(get(toolCallHistory)).toMatchObject([{ id: 't1', agentId: 'a', status: 'completed', result: 'inhalt' }]);
    expect(get(agents)[0].toolCalls).toMatchObject([{ id: 't1', status: 'completed', result: 'inhalt' }]);
    expect(get(messages)[0].toolCalls).toMatchObject([{ id: 't1', status: 'done', result: 'inhalt' }]);
    expect(seen).toEqual(['start t1 true', 'end t1']);
  });

  it('without an active agent the call shows in the chat only, in a new message after a user message', async () => {
    await startWindow();
    messages.set([{ id: 'u', role: 'user', content: 'Frage', timestamp: new Date() }]);
    shell.fire('tool-start', { tool: '', input: null });
    expect(get(toolCallHistory)).toEqual([]);
    const [, holder] = get(messages);
    expect(holder.id).toMatch(/^m-tool-\d+$/);
    expect(holder.toolCalls).toMatchObject([{ tool: 'unknown', input: {}, status: 'running' }]);
  });

  it('an end with an unknown id completes the newest running record and changes no card', async () => {
    await startWindow();
    shell.fire('agent-started', { id: 'a' });
    shell.fire('tool-start', { id: 't1', tool: 'Bash' });
    shell.fire('tool-start', { id: 't2', tool: 'Bash' });
    shell.fire('tool-end', { id: 'fremd', success: false, output: 'kaputt' });
    expect(get(toolCallHistory).map((r) => r.status)).toEqual(['running', 'failed']);
    expect(get(messages)[0].toolCalls!.map((c) => c.status)).toEqual(['running', 'running']);
  });

  it('repeated and empty tool ids get distinct view keys', async () => {
    await startWindow();
    shell.fire('agent-started', { id: 'a' });
    for (const id of ['same', 'same', '', '']) shell.fire('tool-start', { id, tool: 'Grep' });
    const keys = get(messages)[0].toolCalls!.map((c) => c.key);
    expect(new Set(keys).size).toBe(4);
  });

  it('agents-stopped resets the turn but keeps the messages', async () => {
    await startWindow();
    shell.fire('agent-started', { id: 'a' });
    shell.fire('tool-start', { id: 't', tool: 'Bash' });
    shell.fire('agents-stopped', null);
    expect(get(toolCallHistory)).toEqual([]);
    expect(get(agents).every((a) => a.status === 'stopped')).toBe(true);
    expect(get(isProcessing)).toBe(false);
    expect(get(processingPhase)).toBe('idle');
    shell.fire('claude-text', { text: 'zu spät' });
    expect(get(messages)[0].content).toBe('');
  });
});

describe('file changes and monitor events', () => {
  it('a file change becomes a pending change and a monitor event with the line difference', async () => {
    await startWindow();
    shell.fire('file-change', { toolId: 't9', tool: 'Edit', filePath: '/src/app/main.ts', contentBefore: 'a\nb', contentAfter: 'a' });
    await flush();
    expect(get(pendingChanges)).toMatchObject([{ toolId: 't9', filePath: '/src/app/main.ts', contentBefore: 'a\nb', contentAfter: 'a' }]);
    const [event] = get(monitorEvents);
    expect(event).toMatchObject({ type: 'tool', summary: 'Datei geaendert: main.ts', details: { toolId: 't9', addedLines: -1 } });
    expect(shell.callsOf('save_monitor_event')).toHaveLength(1);
    expect(shell.callsOf('save_monitor_event')[0].event).toMatchObject({ event_type: 'tool', session_id: null, agent_id: null });
  });

  it('a file change without its texts is ignored', async () => {
    await startWindow();
    shell.fire('file-change', { toolId: 't', filePath: '/x', contentBefore: null, contentAfter: 'b' });
    expect(get(pendingChanges)).toEqual([]);
  });

  it('the 1001st monitor event drops the oldest from memory', async () => {
    await startWindow();
    for (let i = 0; i <= MONITOR_CAP; i++) shell.fire('monitor', { type: 'api', summary: `e${i}`, durationMs: i });
    flushMonitorEvents(); // a burst goes in with the next frame
    const events = get(monitorEvents);
    expect(events).toHaveLength(MONITOR_CAP);
    expect(events[0].summary).toBe('e1');
    expect(events.at(-1)).toMatchObject({ summary: 'e1000', durationMs: 1000 });
  });
});

describe('stored messages', () => {
  it('a stored row reads back with its timestamp parsed and null fields absent', () => {
    setMessagesFromDb([
      { id: 'm1', session_id: 's', role: 'user', content: 'Hi', model: null, agent_id: null, timestamp: '2026-04-27T15:58:00.000Z' },
      { id: 'm2', session_id: 's', role: 'assistant', content: 'Ho', model: 'opus', agent_id: 'ag', timestamp: '2026-04-27T15:58:01.000Z' },
    ]);
    const [user, answer] = get(messages);
    expect(user).toEqual({ id: 'm1', role: 'user', content: 'Hi', timestamp: new Date('2026-04-27T15:58:00.000Z') });
    expect(toDbMessage(answer, 's')).toEqual({
      id: 'm2', session_id: 's', role: 'assistant', content: 'Ho', model: 'opus', agent_id: 'ag', timestamp: '2026-04-27T15:58:01.000Z',
    });
  });
});

describe('which window writes', () => {
  const writes = () => shell.calls.filter((c) => ['save_message', 'set_claude_session_id', 'update_session_stats', 'save_monitor_event'].includes(c.name)).length;

  it('a turn claimed by another window is shown here but written there', async () => {
    await startWindow(true);
    shell.fire('turn-writer', { windowId: 'other-window', claimed: true });
    playTurn(['Antwort'], { tokens: { input: 10, output: 2 }, session_id: 's' });
    shell.fire('monitor', { type: 'api', summary: 'x' });
    await flush();
    expect(get(messages)[0].content).toBe('Antwort');
    expect(get(sessionStats).totalTokensIn).toBe(10);
    expect(writes()).toBe(0);

    // After that turn ended, an unclaimed turn is written by the main window again.
    shell.fire('all-stopped', null);
    playTurn(['Zweite'], { session_id: 's' }, 'agent-2');
    await flush();
    expect(shell.callsOf('save_message')).toHaveLength(1);
  });

  it('a claim given back after a failed send leaves the next unclaimed turn to the main window', async () => {
    await startWindow(true);
    shell.fire('turn-writer', { windowId: 'other-window', claimed: true });
    shell.fire('turn-writer', { windowId: 'other-window', claimed: false });
    playTurn(['Antwort'], { session_id: 's' });
    await flush();
    expect(shell.callsOf('save_message')).toHaveLength(1);

    // And the sender's own cancel ends its claim here too.
    shell.fire('all-stopped', null);
    setMainWindow(false);
    await beginOwnedTurn();
    await cancelOwnedTurn();
    playTurn(['Nächste'], { session_id: 's' }, 'agent-2');
    await flush();
    expect(shell.callsOf('save_message')).toHaveLength(1);
  });

  it('the window whose chat panel sent writes its turn, also when it is not the main window', async () => {
    await startWindow(false);
    await beginOwnedTurn();
    expect(shell.callsOf('plugin:event|emit')[0]).toMatchObject({ event: 'turn-writer', payload: { claimed: true } });
    playTurn(['Antwort'], { session_id: 's', tokens: { input: 1, output: 1 } });
    await flush();
    expect(shell.callsOf('save_message')).toHaveLength(1);
    expect(shell.callsOf('update_session_stats')).toHaveLength(1);
    shell.fire('all-stopped', null);
    // Outside a turn only the main window writes.
    shell.fire('monitor', { type: 'debug', summary: 'x' });
    await flush();
    expect(shell.callsOf('save_monitor_event')).toHaveLength(0);
  });

  it('detaching mid-turn: the sender keeps writing, the window opened during the turn never does', async () => {
    // The main window sent the message; a detached window opens while the answer streams.
    await startWindow(true);
    await beginOwnedTurn();
    shell.fire('agent-started', { id: 'a' });
    shell.fire('claude-text', { text: 'Teil 1 ' });
    shell.fire('turn-writer', { windowId: 'detached', claimed: false }); // unrelated release is ignored
    shell.fire('claude-text', { text: 'Teil 2' });
    shell.fire('claude-result', { session_id: 's' });
    await flush();
    expect(shell.callsOf('save_message').map((c) => c.message.content)).toEqual(['Teil 1 Teil 2']);

    // The freshly opened detached window (a new page: fresh module state) hears the turn's end only.
    resetWiringState();
    resetStores();
    shell.calls.length = 0;
    await startWindow(false);
    shell.fire('claude-text', { text: 'mitten drin' });
    shell.fire('claude-result', { session_id: 's', tokens: { input: 3, output: 3 } });
    await flush();
    expect(writes()).toBe(0);
  });

  it.each([
    ['a tool call', () => shell.fire('tool-start', { id: 't', tool: 'Bash' })],
    ['a subagent start', () => shell.fire('agent-started', { id: 'sub', parentAgentId: 'main' })],
  ])('a reloaded main window does not write a turn it first heard of by %s', async (_name, first) => {
    await startWindow(true);
    first();
    shell.fire('claude-result', { session_id: 's', tokens: { input: 3, output: 3 } });
    shell.fire('monitor', { type: 'api', summary: 'x' });
    await flush();
    expect(writes()).toBe(0);
  });
});

describe('a window that starts in the middle of a turn', () => {
  const state = {
    message: { id: 'ans-1', content: 'Erster Teil. ', timestamp: '2026-04-27T10:00:00.000Z', agentId: 'agent-1' },
    phase: 'streaming',
    agents: [{ id: 'agent-1', type: 'main', task: 'Verarbeite...', startedAt: '2026-04-27T10:00:00.000Z' }],
  };
  const question = { id: 'q-1', session_id: 'sess-1', role: 'user', content: 'Frage', model: null, agent_id: null, timestamp: '2026-04-27T09:59:59.000Z' };

  async function join(): Promise<string> {
    const { joinRunningTurn } = await import('$lib/stores/wiring');
    await startWindow(false);
    setMessagesFromDb([question]);
    await joinRunningTurn();
    const [request] = shell.callsOf('plugin:event|emit').filter((c) => c.event === 'turn-state-request');
    return (request.payload as { windowId: string }).windowId;
  }

  // Events between this window's request and the answer of the window that runs the turn.
  it.each<[string, [string, unknown][], string, boolean]>([
    ['takes over the message and the processing flag', [], 'Erster Teil. ', true],
    ['appends the text that came between request and answer', [['claude-text', { text: 'Zweiter Teil.' }]], 'Erster Teil. Zweiter Teil.', true],
    [
      'shows the whole answer but nothing running when the turn ended before the answer came',
      [['claude-text', { text: 'Ende.' }], ['claude-result', { text: '' }], ['agent-stopped', { id: 'agent-1' }]],
      'Erster Teil. Ende.',
      false,
    ],
  ])('%s', async (_, between, content, running) => {
    const id = await join();
    for (const [name, payload] of between) shell.fire(name, payload);
    shell.fire('turn-state', { to: id, state });
    await flush();
    expect(get(messages).map((m) => [m.id, m.content])).toEqual([
      ['q-1', 'Frage'],
      ['ans-1', content],
    ]);
    expect(get(isProcessing)).toBe(running);
    if (!running) return;
    // The rest of the turn lands here, and its end ends it here.
    shell.fire('claude-text', { text: ' Schluss.' });
    shell.fire('claude-result', { text: '' });
    shell.fire('agent-stopped', { id: 'agent-1' });
    await flush();
    expect(get(messages)[1].content).toBe(`${content} Schluss.`);
    expect(get(isProcessing)).toBe(false);
    // It heard the turn in its middle: the window that asked writes the answer, not this one.
    expect(shell.callsOf('save_message')).toEqual([]);
  });

  // The turn ended before this window's request came back: no window runs it any more, and the
  // answer this window heard end without showing it is read from the store.
  const answerRow = { id: 'ans-1', session_id: 'sess-1', role: 'assistant', content: 'Ganze Antwort.', model: null, agent_id: null, timestamp: '2026-04-27T10:00:05.000Z' };
  it.each<[string, boolean]>([
    ['the writing window says none runs', true],
    ['no window answers before the deadline', false],
  ])('shows the stored answer of a turn that ended while it joined: %s', async (_, answered) => {
    // The deadline's clock is faked from before the request.
    if (!answered) vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    shell.reply('load_messages', [question, answerRow]);
    const { joinRunningTurn } = await import('$lib/stores/wiring');
    await startWindow(false);
    setMessagesFromDb([question]);
    shell.fire('claude-text', { text: 'Ganze Antwort.' });
    shell.fire('claude-result', { text: 'Ganze Antwort.' });
    shell.fire('all-stopped', null);
    await joinRunningTurn();
    const [request] = shell.callsOf('plugin:event|emit').filter((c) => c.event === 'turn-state-request');
    if (answered) shell.fire('turn-state', { to: (request.payload as { windowId: string }).windowId, state: null });
    else await vi.advanceTimersByTimeAsync(JOIN_DEADLINE_MS);
    vi.useRealTimers();
    await vi.waitFor(() => expect(get(messages).map((m) => [m.id, m.content])).toEqual([
      ['q-1', 'Frage'],
      ['ans-1', 'Ganze Antwort.'],
    ]));
    expect(get(isProcessing)).toBe(false);
    expect(shell.callsOf('load_messages')).toHaveLength(1);
  });

  it('the window that wrote the last answer says none runs only once that answer is stored', async () => {
    let stored!: () => void;
    shell.reply('save_message', () => new Promise<null>((resolve) => (stored = () => resolve(null))));
    await startWindow(true);
    playTurn(['Antwort'], { session_id: 's' });
    shell.fire('all-stopped', null);
    shell.fire('turn-state-request', { windowId: 'w-2' });
    await flush();
    const answers = () => shell.callsOf('plugin:event|emit').filter((c) => c.event === 'turn-state');
    expect(answers()).toEqual([]);
    stored();
    await vi.waitFor(() => expect(answers().map((c) => c.payload)).toEqual([{ to: 'w-2', state: null }]));

    // A window that did not write the last answer leaves the answer to the one that did.
    shell.calls.length = 0;
    shell.fire('turn-writer', { windowId: 'other-window', claimed: true });
    playTurn(['Zweite'], { session_id: 's' }, 'agent-2');
    shell.fire('all-stopped', null);
    shell.fire('turn-state-request', { windowId: 'w-3' });
    await flush();
    expect(answers()).toEqual([]);
  });

  // Whatever window reloads or closes mid-turn, the answer is written once: by the window that
  // asked (found again by its label), else by the main window.
  it.each<[string, { main: boolean; label: string; writer?: string; goneBefore?: string }, number]>([
    ['the detached window reloaded: it sent the message and writes the rest', { main: false, label: 'chat-detached', writer: 'chat-detached' }, 1],
    ['the main window reloaded: the state names it as the writer', { main: true, label: 'main', writer: 'main' }, 1],
    ['a window the state does not name does not write', { main: false, label: 'chat-detached', writer: 'main' }, 0],
  ])('joined: %s', async (_, { main, label, writer }, saves) => {
    const { joinRunningTurn } = await import('$lib/stores/wiring');
    await startWindow(main, 'sess-1', label);
    setMessagesFromDb([question]);
    await joinRunningTurn();
    const [request] = shell.callsOf('plugin:event|emit').filter((c) => c.event === 'turn-state-request');
    shell.fire('turn-state', { to: (request.payload as { windowId: string }).windowId, state: { ...state, writer } });
    shell.fire('claude-text', { text: 'Rest.' });
    shell.fire('claude-result', { text: 'Erster Teil. Rest.', session_id: 's' });
    shell.fire('all-stopped', null);
    await flush();
    expect(shell.callsOf('save_message').map((c) => [c.message.id, c.message.content])).toEqual(
      saves ? [['ans-1', 'Erster Teil. Rest.']] : [],
    );
  });

  it('the page of the writing window goes away mid-turn: the main window writes the rest', async () => {
    await startWindow(true, 'sess-1', 'main');
    shell.fire('turn-writer', { windowId: 'detached-page', label: 'chat-detached', claimed: true });
    shell.fire('agent-started', { id: 'agent-1' });
    shell.fire('claude-text', { text: 'Teil 1 ' });
    shell.fire('window-page-gone', { label: 'presentation' }); // not the writer: changes nothing
    shell.fire('claude-text', { text: 'Teil 2' });
    await flush();
    // The state a reloaded window gets names the writer.
    shell.fire('turn-state-request', { windowId: 'w-2' });
    await flush();
    const answers = () => shell.callsOf('plugin:event|emit').filter((c) => c.event === 'turn-state').map((c) => (c.payload as { state: { writer?: string } }).state.writer);
    expect(answers()).toEqual(['chat-detached']);
    shell.fire('window-page-gone', { label: 'chat-detached' });
    shell.fire('turn-state-request', { windowId: 'w-3' });
    shell.fire('claude-result', { session_id: 's' });
    shell.fire('all-stopped', null);
    await flush();
    expect(answers()).toEqual(['chat-detached', 'main']);
    expect(shell.callsOf('save_message').map((c) => c.message.content)).toEqual(['Teil 1 Teil 2']);
  });

  it.each<[string, [string, unknown][], string, boolean]>([
    [
      'the turn ended: the whole answer of its result is shown and stored',
      [['claude-text', { text: 'Ende.' }], ['claude-result', { text: 'Anfang. Ende.', session_id: 's', tokens: { input: 1, output: 1 } }], ['all-stopped', null]],
      'Anfang. Ende.',
      false,
    ],
    ['the turn still runs: its text so far, then the result replaces it', [['claude-text', { text: 'Mitte.' }]], 'Mitte.', true],
  ])('the main window reloaded alone mid-turn (no window answers): %s', async (_, between, shown, running) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const { joinRunningTurn } = await import('$lib/stores/wiring');
    await startWindow(true, 'sess-1', 'main');
    setMessagesFromDb([question]);
    await joinRunningTurn();
    for (const [name, payload] of between) shell.fire(name, payload);
    await vi.advanceTimersByTimeAsync(JOIN_DEADLINE_MS);
    vi.useRealTimers();
    await flush();
    expect(get(messages).map((m) => [m.role, m.content])).toEqual([
      ['user', 'Frage'],
      ['assistant', shown],
    ]);
    expect(get(isProcessing)).toBe(running);
    if (running) {
      shell.fire('claude-text', { text: ' Schluss.' });
      shell.fire('claude-result', { text: 'Anfang. Mitte. Schluss.', session_id: 's' });
      shell.fire('all-stopped', null);
      await flush();
    }
    const whole = running ? 'Anfang. Mitte. Schluss.' : shown;
    expect(shell.callsOf('save_message').map((c) => c.message.content)).toEqual([whole]);
    expect(get(messages)[1].content).toBe(whole);
    expect(shell.callsOf('set_claude_session_id')).toHaveLength(1);
  });

  it('ignores answers meant for another window and answers a request while its own turn runs', async () => {
    const id = await join();
    shell.fire('turn-state', { to: 'someone-else', state });
    expect(get(isProcessing)).toBe(false);
    shell.fire('turn-state', { to: id, state });
    await flush();
    expect(get(isProcessing)).toBe(true);

    shell.fire('turn-state-request', { windowId: 'w-2' });
    await flush();
    const answers = shell.callsOf('plugin:event|emit').filter((c) => c.event === 'turn-state');
    expect(answers.at(-1)!.payload).toEqual({ to: 'w-2', state: { ...state, message: { ...state.message, content: 'Erster Teil. ' } } });
  });
});

// The chat coming back from its own window mid-turn: the main window writes the rest of a turn the
// detached window claimed, and nothing else changes hands.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { currentSessionId, resetTurnState } from '$lib/stores';
import { initEventListeners, removeEventListeners, resetWiringState } from '$lib/stores/wiring';
import { beginOwnedTurn, resetWriter } from '$lib/stores/writer';

let shell: FakeVelmora;
const saved = () => shell.callsOf('save_message').map((c) => c.message.content);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  for (const name of ['save_message', 'set_claude_session_id', 'update_session_stats', 'save_monitor_event'] as const) shell.reply(name, null);
  shell.reply('load_monitor_events', []);
  resetWiringState();
  resetTurnState();
  currentSessionId.set('s1');
});

afterEach(() => {
  removeEventListeners();
  delete window.__VELMORA__;
});

async function turn(reattachMidway: boolean): Promise<void> {
  shell.fire('agent-started', { id: 'a1' });
  shell.fire('claude-text', { text: 'Antwort ' });
  if (reattachMidway) shell.fire('chat-reattached');
  shell.fire('claude-text', { text: 'fertig' });
  shell.fire('claude-result', { session_id: 'c1', tokens: { input: 5, output: 5 } });
  shell.fire('agent-stopped', { id: 'a1' });
  await flush();
}

describe('chat reattached mid-turn', () => {
  it.each([
    ['reattached mid-turn: the main window writes the answer', true, ['Antwort fertig']],
    ['still detached: the detached window writes, the main window does not', false, []],
  ])('%s', async (_, reattach, expected) => {
    resetWriter(true);
    await initEventListeners();
    shell.fire('turn-writer', { windowId: 'detached', claimed: true });
    await turn(reattach);
    expect(saved()).toEqual(expected);
    expect(shell.callsOf('update_session_stats')).toHaveLength(expected.length);
  });

  it('after that turn the main window is back to its usual rule', async () => {
    resetWriter(true);
    await initEventListeners();
    shell.fire('turn-writer', { windowId: 'detached', claimed: true });
    await turn(true);
    // The second reattach event (from the closed window's handler) and a later foreign claim change nothing.
    shell.fire('chat-reattached');
    shell.fire('turn-writer', { windowId: 'other', claimed: true });
    await turn(false);
    expect(saved()).toEqual(['Antwort fertig']);
  });

  it.each([
    ['the main window on its own turn', true, true, ['Antwort fertig']],
    ['another window (not main) that owns nothing', false, false, []],
  ])('%s is unaffected', async (_, main, ownTurn, expected) => {
    resetWriter(main);
    await initEventListeners();
    if (ownTurn) await beginOwnedTurn();
    await turn(true);
    expect(saved()).toEqual(expected);
  });
});

// The unsent chat input follows the chat between windows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { currentInput } from '$lib/stores';
import { installDraftSync } from '../../src/chat-panel/draft_sync';

let shell: FakeVelmora;
let end: (() => void) | null = null;
const flush = () => new Promise((r) => setTimeout(r, 0));
const drafts = () =>
  shell
    .callsOf('plugin:event|emit')
    .filter((c) => c.event === 'chat-draft')
    .map((c) => (c.payload as { text: string }).text);

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  currentInput.set('');
});
afterEach(() => {
  end?.();
  end = null;
  delete window.__VELMORA__;
});

async function start(): Promise<string> {
  end = installDraftSync();
  await vi.waitFor(() => expect(shell.callsOf('plugin:event|emit').some((c) => c.event === 'chat-draft-request')).toBe(true));
  const request = shell.callsOf('plugin:event|emit').find((c) => c.event === 'chat-draft-request')!;
  return (request.payload as { windowId: string }).windowId;
}

describe('the chat draft', () => {
  it('a window that starts takes the draft another window holds, and a later one replaces it', async () => {
    await start();
    shell.fire('chat-draft', { windowId: 'main', text: 'halb geschrieben' });
    expect(get(currentInput)).toBe('halb geschrieben');
    // Sent in the other window: the input empties here too, no stale text is left to send.
    shell.fire('chat-draft', { windowId: 'main', text: '' });
    expect(get(currentInput)).toBe('');
    // What came from elsewhere is not sent back.
    await flush();
    expect(drafts()).toEqual([]);
  });

  it('tells the other windows of each change and answers a request with a draft it holds', async () => {
    const id = await start();
    currentInput.set('Entwurf');
    await vi.waitFor(() => expect(drafts()).toEqual(['Entwurf']));
    shell.fire('chat-draft-request', { windowId: 'chat-detached-page' });
    await vi.waitFor(() => expect(drafts()).toEqual(['Entwurf', 'Entwurf']));
    // Its own request (heard as every window hears it) gets no answer from itself.
    shell.fire('chat-draft-request', { windowId: id });
    await flush();
    expect(drafts()).toHaveLength(2);
    expect(
      shell
        .callsOf('plugin:event|emit')
        .filter((c) => c.event === 'chat-draft')
        .every((c) => (c.payload as { windowId: string }).windowId === id),
    ).toBe(true);
  });

  it('sends the newest text only once typing outruns the messages', async () => {
    await start();
    for (const text of ['a', 'ab', 'abc', 'abcd']) currentInput.set(text);
    await vi.waitFor(() => expect(drafts().at(-1)).toBe('abcd'));
    expect(drafts().length).toBeLessThan(4);
  });
});

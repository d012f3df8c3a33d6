// Reading a session a page at a time: the end first, the older messages a page per frame in
// front of it, and nothing more once the list is another's.
import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import type { ChatMessage } from '$lib/bridge';
import { messages } from '$lib/stores';
import { FIRST_PAGE, OLDER_PAGE, loadSessionMessages, olderMessages } from '$lib/stores/message_pages';

const row = (i: number): ChatMessage => ({
  id: `m${i}`, session_id: 's', role: i % 2 ? 'assistant' : 'user', content: `Nachricht ${i}`, model: null, agent_id: null,
  timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
});

// A store of `n` rows answering as the backend does, and frames that pass when the test says so.
function setup(n: number) {
  const all = Array.from({ length: n }, (_, i) => row(i));
  const reads: { offset?: number | null; limit: number }[] = [];
  const read = async (args: { sessionId: string; offset?: number | null; limit: number }) => {
    reads.push({ offset: args.offset, limit: args.limit });
    const offset = args.offset ?? Math.max(0, all.length - args.limit);
    return { total: all.length, offset, messages: all.slice(offset, offset + args.limit) };
  };
  let pass: (() => void)[] = [];
  const frame = () => new Promise<void>((r) => pass.push(r));
  const nextFrame = async () => {
    const waiting = pass;
    pass = [];
    waiting.forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
  };
  return { all, reads, read, frame, nextFrame };
}

const ids = () => get(messages).map((m) => m.id);

describe('loadSessionMessages', () => {
  it('shows the end at once and puts the older messages in front a page per frame', async () => {
    const s = setup(FIRST_PAGE + 2 * OLDER_PAGE + 7);
    const total = await loadSessionMessages('s', { read: s.read, frame: s.frame });
    expect(total).toBe(s.all.length);
    expect(ids()).toEqual(s.all.slice(-FIRST_PAGE).map((m) => m.id));
    expect(get(olderMessages)).toBe(2 * OLDER_PAGE + 7);
    const counts = [];
    for (let i = 0; i < 3; i++) {
      await s.nextFrame();
      counts.push([get(messages).length, get(olderMessages)]);
    }
    expect(counts).toEqual([
      [FIRST_PAGE + OLDER_PAGE, OLDER_PAGE + 7],
      [FIRST_PAGE + 2 * OLDER_PAGE, 7],
      [s.all.length, 0],
    ]);
    expect(ids()).toEqual(s.all.map((m) => m.id));
    expect(s.reads).toEqual([
      { offset: undefined, limit: FIRST_PAGE },
      { offset: OLDER_PAGE + 7, limit: OLDER_PAGE },
      { offset: 7, limit: OLDER_PAGE },
      { offset: 0, limit: 7 },
    ]);
  });

  it('a message added at the end while older ones are read stays last', async () => {
    const s = setup(FIRST_PAGE + 3);
    await loadSessionMessages('s', { read: s.read, frame: s.frame });
    messages.update((list) => [...list, { id: 'neu', role: 'user', content: 'neu', timestamp: new Date() }]);
    await s.nextFrame();
    expect(ids()).toEqual([...s.all.map((m) => m.id), 'neu']);
    expect(get(olderMessages)).toBe(0);
  });

  it.each([
    ['another session is opened', async (s: ReturnType<typeof setup>) => void (await loadSessionMessages('t', { read: async () => ({ total: 1, offset: 0, messages: [row(99)] }), frame: s.frame }))],
    ['the list is replaced (a new session)', async () => messages.set([])],
  ])('stops reading older messages when %s', async (_, replace) => {
    const s = setup(FIRST_PAGE + OLDER_PAGE * 3);
    await loadSessionMessages('s', { read: s.read, frame: s.frame });
    const after = get(messages).length;
    await replace(s);
    const shown = ids();
    await s.nextFrame();
    await s.nextFrame();
    expect(ids()).toEqual(shown);
    expect(s.reads).toHaveLength(1);
    expect(after).toBe(FIRST_PAGE);
    expect(get(olderMessages)).toBe(0);
  });

  it('an empty session leaves the list as it is when asked to', async () => {
    messages.set([{ id: 'x', role: 'user', content: 'da', timestamp: new Date() }]);
    const s = setup(0);
    expect(await loadSessionMessages('s', { read: s.read, frame: s.frame, keepWhenEmpty: true })).toBe(0);
    expect(ids()).toEqual(['x']);
    expect(await loadSessionMessages('s', { read: s.read, frame: s.frame })).toBe(0);
    expect(ids()).toEqual([]);
  });
});

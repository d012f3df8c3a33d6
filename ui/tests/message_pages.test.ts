// Reading a session a page at a time: the end first, older messages only while the view wants
// them (or a reader of the whole session asks), a page per frame in front of the list, and
// nothing more once the list is another's.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { ChatMessage } from '$lib/bridge';
import { messages } from '$lib/stores';
import {
  FIRST_PAGE, OLDER_PAGE, loadSessionMessages, olderCharacters, olderMessages, olderReadFailure, readAllOlder, readOlder, retryOlder,
} from '$lib/stores/message_pages';

const row = (i: number): ChatMessage => ({
  id: `m${i}`, session_id: 's', role: i % 2 ? 'assistant' : 'user', content: `Nachricht ${i}`, model: null, agent_id: null,
  timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
});

// A store of `n` rows answering as the backend does (failing the reads at the offsets in `failAt`),
// and frames that pass when the test says so.
function setup(n: number, failAt: Set<number> = new Set()) {
  const all = Array.from({ length: n }, (_, i) => row(i));
  const reads: { offset?: number | null; limit: number }[] = [];
  const read = async (args: { sessionId: string; offset?: number | null; limit: number }) => {
    reads.push({ offset: args.offset, limit: args.limit });
    if (typeof args.offset === 'number' && failAt.has(args.offset)) throw new Error('database is locked');
    const offset = args.offset ?? Math.max(0, all.length - args.limit);
    return { total: all.length, offset, messages: all.slice(offset, offset + args.limit) };
  };
  // The older texts' length as the backend counts it; `lengthAsked` holds the counts asked for.
  const lengthAsked: number[] = [];
  const measure = async (args: { sessionId: string; count: number }) => {
    lengthAsked.push(args.count);
    return chars(all.slice(0, args.count));
  };
  let pass: (() => void)[] = [];
  const frame = () => new Promise<void>((r) => pass.push(r));
  const nextFrame = async () => {
    const waiting = pass;
    pass = [];
    waiting.forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
  };
  return { all, reads, read, measure, lengthAsked, frame, nextFrame };
}

const chars = (rows: { content: string }[]) => rows.reduce((sum, m) => sum + m.content.length, 0);
const ids = () => get(messages).map((m) => m.id);
const state = () => [get(messages).length, get(olderMessages), get(olderCharacters)];

afterEach(() => {
  messages.set([]);
  vi.restoreAllMocks();
});

describe('loadSessionMessages', () => {
  it('shows the end at once and reads older messages only while the view wants them, a page per frame', async () => {
    const s = setup(FIRST_PAGE + 3 * OLDER_PAGE + 7);
    const before = (n: number) => chars(s.all.slice(0, n));
    expect(await loadSessionMessages('s', { read: s.read, measure: s.measure, frame: s.frame })).toBe(s.all.length);
    expect(ids()).toEqual(s.all.slice(-FIRST_PAGE).map((m) => m.id));
    // The older texts' length is asked for after the first frame, not with the page.
    expect(state()).toEqual([FIRST_PAGE, 3 * OLDER_PAGE + 7, 0]);

    // Frames pass without the view asking: nothing is read.
    await s.nextFrame();
    expect(s.reads).toHaveLength(1);
    expect(s.lengthAsked).toEqual([3 * OLDER_PAGE + 7]);
    expect(state()).toEqual([FIRST_PAGE, 3 * OLDER_PAGE + 7, before(3 * OLDER_PAGE + 7)]);

    // The view comes near the top for two pages, then no longer; later again, to the start.
    let wanted = true;
    readOlder(() => wanted);
    readOlder(() => wanted); // asked again while reading: still one page per frame
    const seen = [];
    for (let i = 0; i < 3; i++) {
      if (i === 2) wanted = false;
      await s.nextFrame();
      seen.push(state());
    }
    expect(seen).toEqual([
      [FIRST_PAGE + OLDER_PAGE, 2 * OLDER_PAGE + 7, before(2 * OLDER_PAGE + 7)],
      [FIRST_PAGE + 2 * OLDER_PAGE, OLDER_PAGE + 7, before(OLDER_PAGE + 7)],
      [FIRST_PAGE + 2 * OLDER_PAGE, OLDER_PAGE + 7, before(OLDER_PAGE + 7)],
    ]);
    readOlder(() => true);
    await s.nextFrame();
    await s.nextFrame();
    await s.nextFrame();
    expect(state()).toEqual([s.all.length, 0, 0]);
    expect(ids()).toEqual(s.all.map((m) => m.id));
    expect(s.reads).toEqual([
      { offset: undefined, limit: FIRST_PAGE },
      { offset: 2 * OLDER_PAGE + 7, limit: OLDER_PAGE },
      { offset: OLDER_PAGE + 7, limit: OLDER_PAGE },
      { offset: 7, limit: OLDER_PAGE },
      { offset: 0, limit: 7 },
    ]);
  });

  it('a reader of the whole session gets every older message, a page per frame, whatever the view wants', async () => {
    const s = setup(FIRST_PAGE + 2 * OLDER_PAGE + 1);
    await loadSessionMessages('s', { read: s.read, measure: s.measure, frame: s.frame });
    readOlder(() => false);
    const whole = readAllOlder();
    let done = false;
    void whole.then(() => (done = true));
    const lengths = [];
    for (let i = 0; i < 3; i++) {
      await s.nextFrame();
      lengths.push(get(messages).length);
    }
    expect(lengths).toEqual([FIRST_PAGE + OLDER_PAGE, FIRST_PAGE + 2 * OLDER_PAGE, s.all.length]);
    expect(await whole).toBe(true);
    expect(done).toBe(true);
    expect(ids()).toEqual(s.all.map((m) => m.id));
    expect(state()).toEqual([s.all.length, 0, 0]);
    expect(await readAllOlder()).toBe(true); // nothing left: at once
  });

  it('a message added at the end while older ones are read stays last', async () => {
    const s = setup(FIRST_PAGE + 3);
    await loadSessionMessages('s', { read: s.read, measure: s.measure, frame: s.frame });
    readOlder(() => true);
    messages.update((list) => [...list, { id: 'neu', role: 'user', content: 'neu', timestamp: new Date() }]);
    await s.nextFrame();
    expect(ids()).toEqual([...s.all.map((m) => m.id), 'neu']);
    expect(get(olderMessages)).toBe(0);
  });

  it.each([
    ['another session is opened', async (s: ReturnType<typeof setup>) => void (await loadSessionMessages('t', { read: async () => ({ total: 1, offset: 0, messages: [row(99)] }), measure: s.measure, frame: s.frame }))],
    ['the list is replaced (a new session)', async () => messages.set([])],
    ['the whole session is read in at once', async (s: ReturnType<typeof setup>) => messages.set(s.all.map((r) => ({ id: r.id, role: 'user', content: r.content, timestamp: new Date() })))],
  ])('stops reading older messages when %s', async (_, replace) => {
    const s = setup(FIRST_PAGE + OLDER_PAGE * 3);
    await loadSessionMessages('s', { read: s.read, measure: s.measure, frame: s.frame });
    readOlder(() => true);
    const whole = readAllOlder();
    await replace(s);
    const shown = ids();
    await s.nextFrame();
    await s.nextFrame();
    expect(ids()).toEqual(shown);
    expect(s.reads).toHaveLength(1);
    expect([get(olderMessages), get(olderCharacters)]).toEqual([0, 0]);
    expect(await whole).toBe(false);
  });

  it('a page that fails to read stops the reading: the space for the rest goes, the estimate keeps its length; the whole-session reader tries again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failAt = new Set([OLDER_PAGE]);
    const s = setup(FIRST_PAGE + 2 * OLDER_PAGE, failAt);
    await loadSessionMessages('s', { read: s.read, measure: s.measure, frame: s.frame });
    readOlder(() => true);
    await s.nextFrame();
    expect(state()).toEqual([FIRST_PAGE, 0, chars(s.all.slice(0, 2 * OLDER_PAGE))]);
    expect(warn).toHaveBeenCalledWith('Ältere Nachrichten konnten nicht geladen werden:', 'database is locked');
    expect(get(olderReadFailure)).toBe('Datenbank ist gesperrt');
    readOlder(() => true);
    await s.nextFrame();
    expect(s.reads).toHaveLength(2);

    // Tried again from the notice: the space comes back and the view reads again (failing again here).
    retryOlder();
    expect([get(olderMessages), get(olderReadFailure)]).toEqual([2 * OLDER_PAGE, null]);
    readOlder(() => true);
    await s.nextFrame();
    expect(s.reads).toHaveLength(3);
    expect(get(olderReadFailure)).toBe('Datenbank ist gesperrt');

    const failing = expect(readAllOlder()).rejects.toThrow('database is locked');
    await s.nextFrame();
    await failing;
    failAt.clear();
    const whole = readAllOlder();
    await s.nextFrame();
    await s.nextFrame();
    expect(await whole).toBe(true);
    expect(ids()).toEqual(s.all.map((m) => m.id));
  });

  it('a length that comes after pages were read counts only what is still unread; one that fails counts nothing', async () => {
    const s = setup(FIRST_PAGE + 3 * OLDER_PAGE);
    let answer: (units: number) => void = () => {};
    const late = () => new Promise<number>((resolve) => (answer = resolve));
    await loadSessionMessages('s', { read: s.read, measure: late, frame: s.frame });
    readOlder(() => true);
    await s.nextFrame();
    expect(state()).toEqual([FIRST_PAGE + OLDER_PAGE, 2 * OLDER_PAGE, 0]);
    answer(chars(s.all.slice(0, 3 * OLDER_PAGE)));
    await new Promise((r) => setTimeout(r, 0));
    expect(get(olderCharacters)).toBe(chars(s.all.slice(0, 2 * OLDER_PAGE)));

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await loadSessionMessages('s', { read: s.read, measure: async () => Promise.reject(new Error('database is locked')), frame: s.frame });
    await s.nextFrame();
    expect(state()).toEqual([FIRST_PAGE, 3 * OLDER_PAGE, 0]);
    expect(warn).toHaveBeenCalledWith('Länge der älteren Nachrichten nicht lesbar:', 'database is locked');
  });

  it('an empty session leaves the list as it is when asked to', async () => {
    messages.set([{ id: 'x', role: 'user', content: 'da', timestamp: new Date() }]);
    const s = setup(0);
    expect(await loadSessionMessages('s', { read: s.read, frame: s.frame, keepWhenEmpty: true })).toBe(0);
    expect(ids()).toEqual(['x']);
    expect(await loadSessionMessages('s', { read: s.read, measure: s.measure, frame: s.frame })).toBe(0);
    expect(ids()).toEqual([]);
  });
});

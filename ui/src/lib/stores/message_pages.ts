// Reading a stored session into the message list a page at a time: its end (what the view opens
// on) first, older messages only when the view comes near them (or a reader of the whole session
// asks for them), a bounded piece per frame, so that opening a session costs the same in time and
// memory however long its history is. `olderMessages` counts those not read yet; the list stands in
// for them with space of their likely height, so its scroll bar is true to the whole session from
// the start. `olderCharacters` is their text's length, for the estimates of the whole session: it
// is asked for after the first page is shown (it reads every older text, which would hold the first
// paint in a long session).

import { get, writable } from 'svelte/store';
import { invoke } from '$lib/bridge';
import type { ChatMessage } from '$lib/bridge';
import { fromDbMessage, messages } from './index';
import { databaseFailureCause } from './message_saving';

/** Messages of the first page: more than the tallest window shows. */
export const FIRST_PAGE = 60;
/** Older messages read per frame afterwards: the frame that parses and places them stays short (250 made frames of 100 ms and more in a 10,000-message session on a busy machine). */
export const OLDER_PAGE = 100;

/** How many messages of the shown session are before the list's first one and not read yet. */
export const olderMessages = writable(0);
/** The length of those messages' texts (characters as a string's length counts them). */
export const olderCharacters = writable(0);
/** Why the older messages could not be read (shown above the list), null while nothing failed. */
export const olderReadFailure = writable<string | null>(null);

type PageReply = { total: number; offset: number; messages: ChatMessage[] };
type PageReader = (args: { sessionId: string; offset?: number | null; limit: number }) => Promise<PageReply>;
type LengthReader = (args: { sessionId: string; count: number }) => Promise<number>;

const readPage: PageReader = (args) => invoke('load_message_page', args);
const readLength: LengthReader = (args) => invoke('message_text_length', args);
const nextFrame = (): Promise<void> =>
  new Promise((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)));

/** The older messages of the shown session still to read, and how. */
interface Reading {
  sessionId: string;
  read: PageReader;
  frame: () => Promise<void>;
  /** The list's first message as this reading put it there: another first one means another list. */
  first: string;
  /** Index in the session of that first message (= messages before it). */
  end: number;
  /** Whether the view wants more now; asked before each page. */
  wanted: () => boolean;
  /** A reader of the whole session waits: read to the start whatever the view wants. */
  everything: boolean;
  running: Promise<void> | null;
  failure: Error | null;
  /** Text length of the messages unread at opening, once known; and of those read since. */
  leadingCharacters: number | null;
  readCharacters: number;
}

let reading: Reading | null = null;
// Each load counts up: a load whose first page comes after a later load's is dropped.
let loads = 0;

function endReading(): void {
  reading = null;
  olderReadFailure.set(null);
  olderMessages.set(0);
  olderCharacters.set(0);
}

// A list replaced by anything but this module's pages (another session, a new one, a reload of
// the whole session) has nothing unread above it any more.
messages.subscribe((list) => {
  if (reading && list[0]?.id !== reading.first) endReading();
});

/**
 * Shows session `sessionId`'s messages: resolves with its message count once its end is in the
 * list; older ones are read when asked for (`readOlder`, `readAllOlder`). With `keepWhenEmpty`,
 * an empty session leaves the list as it is. A read error rejects and leaves the list as it was.
 */
export async function loadSessionMessages(
  sessionId: string,
  options: { keepWhenEmpty?: boolean; read?: PageReader; measure?: LengthReader; frame?: () => Promise<void> } = {},
): Promise<number> {
  const read = options.read ?? readPage;
  const load = ++loads;
  const last = await read({ sessionId, limit: FIRST_PAGE });
  if (load !== loads) return last.total;
  if (last.total === 0 && options.keepWhenEmpty) return 0;
  const list = last.messages.map(fromDbMessage);
  const first = list[0]?.id;
  reading = null;
  olderReadFailure.set(null);
  if (last.offset > 0 && first !== undefined) {
    reading = {
      sessionId, read, frame: options.frame ?? nextFrame, first, end: last.offset,
      wanted: () => false, everything: false, running: null, failure: null, leadingCharacters: null, readCharacters: 0,
    };
  }
  olderMessages.set(reading ? last.offset : 0);
  olderCharacters.set(0);
  messages.set(list);
  if (reading) void measureOlder(reading, last.offset, options.measure ?? readLength);
  return last.total;
}

// The older texts' length, asked for once the first page has painted; until it comes the estimates
// count only what is read.
async function measureOlder(r: Reading, count: number, measure: LengthReader): Promise<void> {
  await r.frame();
  if (reading !== r) return;
  try {
    const units = await measure({ sessionId: r.sessionId, count });
    if (reading !== r) return;
    r.leadingCharacters = units;
    showOlderCharacters(r);
  } catch (err) {
    console.warn('Länge der älteren Nachrichten nicht lesbar:', err instanceof Error ? err.message : String(err));
  }
}

function showOlderCharacters(r: Reading): void {
  olderCharacters.set(r.leadingCharacters === null || r.end === 0 ? 0 : Math.max(0, r.leadingCharacters - r.readCharacters));
}

/**
 * Reads older messages in front of the list, one page per frame, while `wanted()` says the view
 * needs them (asked before each page). A reading already under way asks the newest `wanted`. A
 * read error stops the reading: what is shown stays, the space standing in for the rest goes.
 */
export function readOlder(wanted: () => boolean): void {
  const r = reading;
  if (!r || r.failure) return;
  r.wanted = wanted;
  if (!r.running) r.running = run(r);
}

/** After a failed read: the space for the unread messages comes back and the view may read again. */
export function retryOlder(): void {
  const r = reading;
  if (!r?.failure) return;
  r.failure = null;
  olderReadFailure.set(null);
  olderMessages.set(r.end);
}

/**
 * Reads every older message into the list (a reader of the whole session, such as compaction):
 * resolves true once the list holds the whole session, false when the list was replaced meanwhile;
 * rejects with the read error. A reading stopped by an error is tried again.
 */
export async function readAllOlder(): Promise<boolean> {
  const r = reading;
  if (!r) return true;
  r.everything = true;
  r.failure = null;
  olderReadFailure.set(null);
  while (reading === r && r.end > 0 && !r.failure) await (r.running ??= run(r));
  if (r.failure) throw r.failure;
  return r.end === 0 && get(messages)[0]?.id === r.first;
}

async function run(r: Reading): Promise<void> {
  try {
    while (r.end > 0) {
      await r.frame();
      if (reading !== r || !(r.everything || r.wanted())) return;
      const from = Math.max(0, r.end - OLDER_PAGE);
      const page = await r.read({ sessionId: r.sessionId, offset: from, limit: r.end - from });
      if (reading !== r) return;
      const older = page.messages.map(fromDbMessage);
      if (older.length === 0) {
        // Fewer stored than when the session was opened (folded meanwhile): nothing more to read.
        r.end = 0;
        endReading();
        return;
      }
      r.readCharacters += older.reduce((sum, m) => sum + m.content.length, 0);
      r.end = from;
      r.first = older[0].id;
      olderMessages.set(from);
      showOlderCharacters(r);
      messages.update((list) => [...older, ...list]);
      if (from === 0) reading = null;
    }
  } catch (err) {
    r.failure = err instanceof Error ? err : new Error(String(err));
    console.warn('Ältere Nachrichten konnten nicht geladen werden:', r.failure.message);
    // Nothing stands in above the list any more; the text's length still counts for the estimates.
    if (reading === r) {
      olderMessages.set(0);
      olderReadFailure.set(databaseFailureCause(r.failure));
    }
  } finally {
    r.running = null;
  }
}

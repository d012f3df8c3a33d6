// Reading a stored session into the message list a page at a time: its end (what the view opens
// on) first, the older messages after that frame has painted, a bounded piece per frame, so that
// opening a session costs the same however long its history is. `olderMessages` counts those not
// read yet; the list stands in for them with space of their likely height, so its scroll bar is
// true to the whole session from the start.

import { get, writable } from 'svelte/store';
import { invoke } from '$lib/bridge';
import type { ChatMessage } from '$lib/bridge';
import { fromDbMessage, messages } from './index';

/** Messages of the first page: more than the tallest window shows. */
export const FIRST_PAGE = 60;
/** Older messages read per frame afterwards: the frame that parses and places them stays short (250 made frames of 100 ms and more in a 10,000-message session on a busy machine). */
export const OLDER_PAGE = 100;

/** How many messages of the shown session are before the list's first one and not read yet. */
export const olderMessages = writable(0);

type PageReply = { total: number; offset: number; messages: ChatMessage[] };
type PageReader = (args: { sessionId: string; offset?: number | null; limit: number }) => Promise<PageReply>;

const readPage: PageReader = (args) => invoke('load_message_page', args);
const nextFrame = (): Promise<void> =>
  new Promise((resolve) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)));

// Each load counts up: an older load still reading stops once another has started.
let loads = 0;

/**
 * Shows session `sessionId`'s messages: resolves with its message count once its end is in the
 * list; the older ones follow over the next frames. With `keepWhenEmpty`, an empty session leaves
 * the list as it is. Read errors reject (the first page) or stop the reading (later pages: what is
 * shown stays, `olderMessages` keeps what is missing).
 */
export async function loadSessionMessages(
  sessionId: string,
  options: { keepWhenEmpty?: boolean; read?: PageReader; frame?: () => Promise<void> } = {},
): Promise<number> {
  const read = options.read ?? readPage;
  const frame = options.frame ?? nextFrame;
  const load = ++loads;
  const last = await read({ sessionId, limit: FIRST_PAGE });
  if (load !== loads) return last.total;
  if (last.total === 0 && options.keepWhenEmpty) return 0;
  messages.set(last.messages.map(fromDbMessage));
  olderMessages.set(last.offset);
  void readOlder(sessionId, load, last.offset, read, frame);
  return last.total;
}

async function readOlder(sessionId: string, load: number, end: number, read: PageReader, frame: () => Promise<void>): Promise<void> {
  // The list is still this load's while its first message is the one this load put first.
  let first = get(messages)[0]?.id;
  const current = () => load === loads && get(messages)[0]?.id === first;
  try {
    while (end > 0) {
      await frame();
      if (!current()) return;
      const from = Math.max(0, end - OLDER_PAGE);
      const page = await read({ sessionId, offset: from, limit: end - from });
      if (!current()) return;
      const older = page.messages.map(fromDbMessage);
      messages.update((list) => [...older, ...list]);
      first = older[0]?.id ?? first;
      end = older.length > 0 ? from : 0;
      olderMessages.set(end);
    }
  } catch (err) {
    console.warn('Ältere Nachrichten konnten nicht geladen werden:', err instanceof Error ? err.message : String(err));
  } finally {
    // Read to the start, failed, or the list was replaced (another session, a new one): nothing
    // more stands in above it.
    if (load === loads) olderMessages.set(0);
  }
}

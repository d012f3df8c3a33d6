// Which window writes to the backend what a turn produces (the answer, the agent session id, the
// session statistics, monitor events and the reactions). Every window's stores follow every event,
// but each write must happen once:
//   - a turn is written only by the window whose chat panel sent the message that started it, until
//     the turn ends; its chat panel calls `beginOwnedTurn()` right before `send_message`, which tells
//     every other window through the `turn-writer` event;
//   - a window that first hears of a turn in its middle (reloaded, or opened during the turn) never
//     writes that turn, so detaching mid-turn leaves the answer with the window that asked;
//   - a turn no chat panel claimed (the offline queue, the daemon on its own) and every write outside
//     a turn come from the main window;
//   - when the chat comes back from its own window (`chat-reattached`, the window is gone) in the
//     middle of a turn that window claimed, the main window writes the rest of it.

import { emit } from '$lib/bridge';

type Owner = 'none' | 'self' | 'other';

const windowId = crypto.randomUUID();
let isMainWindow = true;
let inTurn = false;
let owner: Owner = 'none';

/** Set once at start-up from the window's route. */
export function setMainWindow(main: boolean): void {
  isMainWindow = main;
}

/** This window's chat panel is about to send: it writes the coming turn. */
export async function beginOwnedTurn(): Promise<void> {
  inTurn = true;
  owner = 'self';
  try {
    await emit('turn-writer', { windowId, claimed: true });
  } catch (err) {
    console.warn('Turn-Anspruch konnte nicht gesendet werden:', (err as Error).message);
  }
}

/** The send failed before a turn began: give the claim back. */
export async function cancelOwnedTurn(): Promise<void> {
  if (owner === 'self') turnEnded();
  try {
    await emit('turn-writer', { windowId, claimed: false });
  } catch (err) {
    console.warn('Turn-Anspruch konnte nicht zurückgegeben werden:', (err as Error).message);
  }
}

/** Another window claimed (or released) the coming turn. */
export function noteWriterClaim(payload: { windowId?: string; claimed?: boolean } | null): void {
  if (!payload || payload.windowId === windowId) return;
  if (payload.claimed) {
    inTurn = true;
    owner = 'other';
  } else if (owner === 'other') {
    turnEnded();
  }
}

/** The detached chat window is gone: a turn it claimed would otherwise be written by nobody. */
export function noteChatReattached(): void {
  if (isMainWindow && inTurn && owner === 'other') owner = 'self';
}

/** `agent-started`: a turn nobody claimed begins here unless one is already running. */
export function noteTurnStart(): void {
  if (!inTurn) {
    inTurn = true;
    owner = 'none';
  }
}

/** Streamed text, tool calls or a result: heard without its start, the turn belongs to someone else. */
export function noteTurnActivity(): void {
  if (!inTurn) {
    inTurn = true;
    owner = 'other';
  }
}

/** The last agent stopped, all stopped, or the stop request went out. */
export function turnEnded(): void {
  inTurn = false;
  owner = 'none';
}

/** Whether this window makes the backend writes for what happens now. */
export function shouldWrite(): boolean {
  if (!inTurn) return isMainWindow;
  return owner === 'self' || (owner === 'none' && isMainWindow);
}

/** For tests: a fresh page. */
export function resetWriter(main = true): void {
  isMainWindow = main;
  inTurn = false;
  owner = 'none';
}

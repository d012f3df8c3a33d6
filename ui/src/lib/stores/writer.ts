// Which window writes to the backend what a turn produces (the answer, the agent session id, the
// session statistics, monitor events and the reactions). Every window's stores follow every event,
// but each write must happen once:
//   - a turn is written only by the window whose chat panel sent the message that started it, until
//     the turn ends; its chat panel calls `beginOwnedTurn()` right before `send_message`, which tells
//     every other window through the `turn-writer` event;
//   - a window that first hears of a turn in its middle (reloaded, or opened during the turn) learns
//     from the turn's state which window writes it; a claim names the claiming window's label, so
//     the window that asked writes its turn also after its page was reloaded, and detaching
//     mid-turn leaves the answer with the window that asked;
//   - when the page of the window that writes a turn goes away (reload, closed, its web process
//     ended: `window-page-gone`), the main window writes the rest of it; a reloaded main window
//     that no other window answers follows the turn alone and writes it;
//   - a turn no chat panel claimed (the offline queue, the daemon on its own) and every write outside
//     a turn come from the main window;
//   - when the chat comes back from its own window (`chat-reattached`, the window is gone) in the
//     middle of a turn that window claimed, the main window writes the rest of it.

import { emit } from '$lib/bridge';

type Owner = 'none' | 'self' | 'other';

const windowId = crypto.randomUUID();
let isMainWindow = true;
let windowLabel = 'main';
let inTurn = false;
let owner: Owner = 'none';
// With owner 'other': the label of the window that writes, when known.
let ownerLabel: string | null = null;

/** Set once at start-up from the window's route; `label` is the window's own (as the program names it). */
export function setMainWindow(main: boolean, label?: string): void {
  isMainWindow = main;
  windowLabel = label ?? (main ? 'main' : 'other');
}

function ownedBy(label: string | null): void {
  inTurn = true;
  if (label === windowLabel) {
    owner = 'self';
    ownerLabel = null;
  } else {
    owner = 'other';
    ownerLabel = label;
  }
}

/** The label of the window that writes the running turn (the main window when nobody claimed it). */
export function writerLabel(): string | null {
  if (owner === 'self') return windowLabel;
  if (owner === 'other') return ownerLabel;
  return 'main';
}

/** A window joining the running turn learned who writes it: this window, when it bears that label. */
export function noteTurnWriter(label: string | null | undefined): void {
  ownedBy(label ?? null);
}

/** The page of window `label` went away: a turn it wrote is written by the main window from here on. */
export function noteWindowGone(payload: { label?: string } | null): void {
  if (isMainWindow && inTurn && owner === 'other' && ownerLabel !== null && payload?.label === ownerLabel) {
    owner = 'self';
    ownerLabel = null;
  }
}

/**
 * The main window joined a turn that no other window follows (it was reloaded alone): nobody else
 * can write it, whether it still runs or ended meanwhile. True when this window writes it.
 */
export function takeUnfollowedTurn(): boolean {
  if (!isMainWindow) return false;
  if (inTurn && owner === 'other') {
    owner = 'self';
    ownerLabel = null;
  }
  return true;
}

/** This window's chat panel is about to send: it writes the coming turn. */
export async function beginOwnedTurn(): Promise<void> {
  inTurn = true;
  owner = 'self';
  try {
    await emit('turn-writer', { windowId, label: windowLabel, claimed: true });
  } catch (err) {
    console.warn('Turn-Anspruch konnte nicht gesendet werden:', (err as Error).message);
  }
}

/** The send failed before a turn began: give the claim back. */
export async function cancelOwnedTurn(): Promise<void> {
  if (owner === 'self') turnEnded();
  try {
    await emit('turn-writer', { windowId, label: windowLabel, claimed: false });
  } catch (err) {
    console.warn('Turn-Anspruch konnte nicht zurückgegeben werden:', (err as Error).message);
  }
}

/** Another window claimed (or released) the coming turn. */
export function noteWriterClaim(payload: { windowId?: string; label?: string; claimed?: boolean } | null): void {
  if (!payload || payload.windowId === windowId) return;
  if (payload.claimed) {
    inTurn = true;
    owner = 'other';
    ownerLabel = payload.label ?? null;
  } else if (owner === 'other') {
    turnEnded();
  }
}

/** The detached chat window is gone: a turn it claimed would otherwise be written by nobody. */
export function noteChatReattached(): void {
  if (isMainWindow && inTurn && owner === 'other') {
    owner = 'self';
    ownerLabel = null;
  }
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
    ownerLabel = null;
  }
}

/** The last agent stopped, all stopped, or the stop request went out. */
export function turnEnded(): void {
  inTurn = false;
  owner = 'none';
  ownerLabel = null;
}

/** Whether this window makes the backend writes for what happens now. */
export function shouldWrite(): boolean {
  if (!inTurn) return isMainWindow;
  return owner === 'self' || (owner === 'none' && isMainWindow);
}

/** For tests: a fresh page. */
export function resetWriter(main = true, label?: string): void {
  setMainWindow(main, label);
  inTurn = false;
  owner = 'none';
  ownerLabel = null;
}

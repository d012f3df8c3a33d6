// The typed map of every event the UI hears or emits: name → payload (null for none).
// Add one entry per event as its producer lands; `listen`, `once` and `emit` check against it.
// Event names are kebab-case and use only letters, digits, "-", "/", ":" and "_".

export interface Events {
  /** The global hotkey brought the main window forward. */
  'focus-chat-input': null;
  /** A session was created by this UI. */
  'session-created': { id: string };
  /** Asks the main page to show a drawer tab. */
  'navigate-tab': { panel: string; tab: string };
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

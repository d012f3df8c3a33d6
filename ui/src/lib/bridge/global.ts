// The page-side object the native shell injects into every page as `window.__VELMORA__`.
// Only the bridge module (./index.ts) and its test double touch it directly.

/** What a listener receives: the event's name and its JSON payload (null for none). */
export interface VelmoraEvent<P = unknown> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

export interface VelmoraGlobal {
  /**
   * Calls a command (plugin commands included) with one JSON object of arguments.
   * Resolves with the JSON reply; rejects with an Error whose message is the error text.
   */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  event: {
    /**
     * Registers `handler` for events named `name` delivered from now on (never earlier ones).
     * Resolves with a function that removes the listener.
     */
    listen(name: string, handler: (event: VelmoraEvent) => void): Promise<Unlisten>;
    /** Broadcasts an event to every window, this one included. */
    emit(name: string, payload: unknown): Promise<void>;
  };
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraGlobal;
    /** The label of the window the program made this page's view for ("main", "chat-detached", ...). */
    __VELMORA_WINDOW__?: string;
  }
}

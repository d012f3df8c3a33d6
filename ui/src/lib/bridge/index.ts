// The UI's only way to reach the native program: typed commands, events and the shell's dialogs.
//
// Everything goes through `window.__VELMORA__`, which the native shell injects into every page
// (see ./global.ts; in tests and on Vite's dev server a FakeVelmora from ./fake.ts stands in):
//   - invoke(name, args): a command of the typed map in ./commands.ts; the promise rejects with an
//     Error whose message is the backend's error text (German, shown or logged as it is).
//   - listen(name, handler) / once(name, handler): the handler receives the whole event,
//     `{ event: name, payload }` (payload null for events without one), for events delivered after
//     the listener is registered; nothing is replayed. Resolves with an unlisten function that may
//     be called any number of times.
//   - listenAll({ name: handler, ... }): the listeners of a view as one set, removed by one synchronous
//     call, registrations still on their way included (see below).
//   - emit(name, payload): broadcasts to every window, the sender included.
//   - pickDirectory / openExternal: the shell's directory picker and default-program launcher.

import type { CommandArgs, CommandName, CommandReply, DirectoryPickerOptions } from './commands';
import type { EventName, EventPayload } from './events';
import type { Unlisten, VelmoraEvent, VelmoraGlobal } from './global';

export type * from './commands';
export type * from './events';
export type { Unlisten, VelmoraEvent, VelmoraGlobal } from './global';

/** Arguments may be left out when the command has no required argument. */
type ArgsParam<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** The payload may be left out for events that carry none. */
type PayloadParam<E extends EventName> =
  null extends EventPayload<E> ? [payload?: EventPayload<E>] : [payload: EventPayload<E>];

export type EventHandler<E extends EventName> = (event: VelmoraEvent<EventPayload<E>>) => void | Promise<void>;

function shell(): VelmoraGlobal {
  const global = typeof window === 'undefined' ? undefined : window.__VELMORA__;
  if (!global) throw new Error('Keine Verbindung zum Programm: window.__VELMORA__ fehlt');
  return global;
}

/** Rejections always carry an Error, so callers can rely on `.message`. */
function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

/** Calls a command and resolves with its reply. */
export async function invoke<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<CommandReply<K>> {
  try {
    return (await shell().invoke(name, (args[0] ?? {}) as Record<string, unknown>)) as CommandReply<K>;
  } catch (reason) {
    throw asError(reason);
  }
}

/**
 * Listens to an event. A handler that throws or rejects is logged and does not disturb other
 * listeners or later events.
 */
export async function listen<E extends EventName>(name: E, handler: EventHandler<E>): Promise<Unlisten> {
  const guarded = (event: VelmoraEvent) => {
    try {
      const result = handler(event as VelmoraEvent<EventPayload<E>>);
      if (result instanceof Promise) result.catch((err) => logHandlerFailure(name, err));
    } catch (err) {
      logHandlerFailure(name, err);
    }
  };
  let remove: Unlisten;
  try {
    remove = await shell().event.listen(name, guarded);
  } catch (reason) {
    throw asError(reason);
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    remove();
  };
}

/** Listens to the next event of that name only; the returned function cancels the wait. */
export async function once<E extends EventName>(name: E, handler: EventHandler<E>): Promise<Unlisten> {
  let fired = false;
  let unlisten: Unlisten | undefined;
  unlisten = await listen(name, (event) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    return handler(event);
  });
  // The event may have arrived before the registration resolved.
  if (fired) unlisten();
  return unlisten;
}

/** One handler per event name. */
export type EventHandlers = { [E in EventName]?: EventHandler<E> };

/**
 * A set of listeners from listenAll. Calling it removes them all; a registration still on its way
 * is removed the moment it completes, so a view that goes before the shell answered never hears an
 * event again. Calling it again does nothing.
 */
export interface Listening {
  (): void;
  /**
   * Resolves true once every listener is registered, false when the set was removed first or a
   * registration failed (each failure is logged; the other listeners stay until the set is removed).
   */
  readonly ready: Promise<boolean>;
}

/**
 * Registers every handler at once and gives the synchronous removal a component's teardown needs
 * (listeners awaited one by one in a mount callback outlived a component that went meanwhile, and a
 * second mount then answered every event twice).
 */
export function listenAll(handlers: EventHandlers): Listening {
  let removed = false;
  const live: Unlisten[] = [];
  const registrations = Object.entries(handlers).map(async ([name, handler]) => {
    if (!handler) return true;
    try {
      const unlisten = await listen(name as EventName, handler as EventHandler<EventName>);
      if (removed) unlisten();
      else live.push(unlisten);
      return true;
    } catch (err) {
      console.error(`❌ Event-Listener für "${name}" konnte nicht registriert werden:`, asError(err).message);
      return false;
    }
  });
  const remove = () => {
    removed = true;
    for (const unlisten of live.splice(0)) unlisten();
  };
  const ready = Promise.all(registrations).then((done) => done.every(Boolean) && !removed);
  return Object.assign(remove, { ready });
}

/** Broadcasts an event to every window, this one included. */
export async function emit<E extends EventName>(name: E, ...payload: PayloadParam<E>): Promise<void> {
  try {
    await shell().event.emit(name, payload[0] ?? null);
  } catch (reason) {
    throw asError(reason);
  }
}

/** Asks the user for one directory; resolves with its path, or null when cancelled. */
export function pickDirectory(options: DirectoryPickerOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|open', { ...options, directory: true, multiple: false });
}

/** Opens an http(s), mailto or tel URL with the desktop's default program. */
export async function openExternal(url: string): Promise<void> {
  await invoke('plugin:shell|open', { path: url });
}

function logHandlerFailure(name: string, err: unknown): void {
  console.error(`❌ Fehler im Handler für Event "${name}":`, asError(err).message);
}

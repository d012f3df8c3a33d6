// Test double of `window.__VELMORA__` for vitest and Vite's dev server: records every call,
// answers commands with configured replies, fails them on demand and fires events to the
// listeners registered at that moment, like the native shell does. Listener registrations can be
// held back (a slow shell) or failed, to show what a view does while they are on their way.

import type { CommandArgs, CommandName, CommandReply } from './commands';
import type { Unlisten, VelmoraEvent, VelmoraGlobal } from './global';

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

type Reply<K extends CommandName> =
  | CommandReply<K>
  | ((args: CommandArgs<K>) => CommandReply<K> | Promise<CommandReply<K>>);

type Listener = (event: VelmoraEvent) => void;

export class FakeVelmora implements VelmoraGlobal {
  /** Every invoke, in order (event.emit included, as `plugin:event|emit`). */
  readonly calls: RecordedCall[] = [];
  private readonly replies = new Map<string, (args: never) => unknown>();
  private readonly failures = new Map<string, string>();
  private readonly listeners = new Map<string, Listener[]>();
  /** The event name of every listener registration asked for, in order. */
  readonly registrations: string[] = [];
  private unanswered = 0;
  private held: Promise<void> | null = null;
  private readonly registrationFailures = new Map<string, string>();

  readonly event = {
    listen: async (name: string, handler: Listener): Promise<Unlisten> => {
      this.registrations.push(name);
      this.unanswered++;
      try {
        if (this.held) await this.held;
        const failure = this.registrationFailures.get(name);
        if (failure !== undefined) throw new Error(failure);
        const entry: Listener = (event) => handler(event);
        this.listeners.set(name, [...(this.listeners.get(name) ?? []), entry]);
        return () => {
          this.listeners.set(name, (this.listeners.get(name) ?? []).filter((l) => l !== entry));
        };
      } finally {
        this.unanswered--;
      }
    },
    emit: async (name: string, payload: unknown): Promise<void> => {
      await this.invoke('plugin:event|emit', { event: name, payload });
    },
  };

  /** Answers `name` with a fixed value or with what `reply(args)` returns (or resolves to). */
  reply<K extends CommandName>(name: K, reply: Reply<K>): this {
    const handler = typeof reply === 'function' ? reply : () => reply;
    this.replies.set(name, handler as (args: never) => unknown);
    this.failures.delete(name);
    return this;
  }

  /** Makes every later call of `name` reject with an Error carrying `message`. */
  fail(name: string, message: string): this {
    this.failures.set(name, message);
    return this;
  }

  /** The argument objects of every call of `name`, in order. */
  callsOf<K extends CommandName>(name: K): CommandArgs<K>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args as CommandArgs<K>);
  }

  /** Delivers an event to the listeners registered now, in registration order. */
  fire(name: string, payload: unknown = null): void {
    const event: VelmoraEvent = { event: name, payload: jsonRoundTrip(payload) };
    for (const listener of [...(this.listeners.get(name) ?? [])]) listener(event);
  }

  /** A page of the session's messages as the backend gives it, cut from the `load_messages` reply. */
  private async pageOfMessages(args: Record<string, unknown>): Promise<unknown> {
    const failure = this.failures.get('load_messages');
    if (failure !== undefined) throw new Error(failure);
    const all = (await this.replies.get('load_messages')!({ sessionId: args.sessionId } as never)) as unknown[];
    const limit = Number(args.limit);
    const offset = typeof args.offset === 'number' ? Math.min(args.offset, all.length) : Math.max(0, all.length - limit);
    return jsonRoundTrip({ total: all.length, offset, messages: all.slice(offset, offset + limit) });
  }

  /** The text length of the session's first `count` messages, from the `load_messages` reply. */
  private async lengthOfMessages(args: Record<string, unknown>): Promise<number> {
    const all = (await this.replies.get('load_messages')!({ sessionId: args.sessionId } as never)) as { content?: string }[];
    return all.slice(0, Number(args.count)).reduce((sum, m) => sum + (m.content?.length ?? 0), 0);
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.length ?? 0;
  }

  /** Every event that has listeners now, with their number (empty when nothing listens). */
  liveListeners(): Record<string, number> {
    return Object.fromEntries([...this.listeners].filter(([, list]) => list.length > 0).map(([name, list]) => [name, list.length]));
  }

  /** Registrations asked for and not yet answered. */
  get pendingRegistrations(): number {
    return this.unanswered;
  }

  /** Registrations asked for from now on wait until the returned function is called. */
  holdRegistrations(): () => void {
    let release!: () => void;
    this.held = new Promise((resolve) => (release = resolve));
    return () => {
      this.held = null;
      release();
    };
  }

  /** Makes every later registration of a listener for `name` reject with an Error carrying `message`. */
  failRegistration(name: string, message: string): this {
    this.registrationFailures.set(name, message);
    return this;
  }

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    const failure = this.failures.get(name);
    if (failure !== undefined) throw new Error(failure);
    const handler = this.replies.get(name);
    if (handler) return jsonRoundTrip(await handler(args as never));
    if (name === 'load_message_page' && (this.replies.has('load_messages') || this.failures.has('load_messages'))) return this.pageOfMessages(args);
    if (name === 'message_text_length' && this.replies.has('load_messages')) return this.lengthOfMessages(args);
    if (name === 'plugin:event|emit') {
      this.fire(String(args.event), args.payload ?? null);
      return null;
    }
    throw new Error(`FakeVelmora: keine Antwort für "${name}" hinterlegt`);
  }
}

/** Installs a fresh FakeVelmora as `window.__VELMORA__` and returns it. */
export function installFakeVelmora(target: Window = window): FakeVelmora {
  const fake = new FakeVelmora();
  target.__VELMORA__ = fake;
  return fake;
}

/** Replies and payloads cross the real bridge as JSON: undefined becomes null, objects are copies. */
function jsonRoundTrip(value: unknown): unknown {
  return value === undefined ? null : JSON.parse(JSON.stringify(value));
}

// Hook points for the reactions to a turn that other modules add (firing hooks, tool hints, issue
// detection and error tracking on tool calls and new sessions; turning a plan-like answer into
// presentation slides). The event wiring calls them after its own store updates, and for the
// answer after it was saved. `writes` tells whether this window makes the backend writes now
// (see ./writer.ts): a reaction that writes must do nothing when it is false.

import type { SessionCreatedPayload } from './wiring-types';
import type { ToolEndPayload, ToolStartPayload } from '$lib/bridge';
import type { UiMessage } from './types';

export interface ReactionContext {
  writes: boolean;
}

export interface TurnReactions {
  /** After a session was created by a chat panel of any window. */
  sessionCreated?(payload: SessionCreatedPayload, ctx: ReactionContext): void | Promise<void>;
  /** After `tool-start` updated the stores. */
  toolStarted?(payload: ToolStartPayload, ctx: ReactionContext): void | Promise<void>;
  /** After `tool-end` updated the stores. */
  toolEnded?(payload: ToolEndPayload, ctx: ReactionContext): void | Promise<void>;
  /** After the final answer of a turn (not blank) was saved; the plan slides start here. */
  answerSaved?(message: UiMessage, ctx: ReactionContext): void | Promise<void>;
}

const registered: TurnReactions[] = [];

/** Adds reactions; returns the function that removes them again. */
export function registerTurnReactions(reactions: TurnReactions): () => void {
  registered.push(reactions);
  return () => {
    const i = registered.indexOf(reactions);
    if (i >= 0) registered.splice(i, 1);
  };
}

/** Runs one hook point of every registered reaction; a failing reaction is logged, never thrown. */
export async function runReactions<K extends keyof TurnReactions>(
  point: K,
  ...args: Parameters<NonNullable<TurnReactions[K]>>
): Promise<void> {
  for (const r of [...registered]) {
    const fn = r[point] as ((...a: unknown[]) => void | Promise<void>) | undefined;
    if (!fn) continue;
    try {
      await fn.apply(r, args);
    } catch (err) {
      console.warn(`Reaktion "${point}" fehlgeschlagen:`, (err as Error)?.message ?? err);
    }
  }
}

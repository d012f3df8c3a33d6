// Rendered HTML of message texts, so that a text shown again (the session's messages loaded again,
// the message list rebuilt) is never parsed again. A text rendered block group by block group keeps
// its groups, so that showing it again can go over frames too. Bounded by the characters it holds;
// the least recently used entries go first.

const LIMIT_CHARS = 8_000_000;

const entries = new Map<string, string[]>();
let held = 0;

const cost = (text: string, parts: string[]): number => parts.reduce((sum, part) => sum + part.length, text.length);

/** The kept HTML of `text` in the parts it was rendered in, if any. */
export function cachedParts(text: string): string[] | undefined {
  const hit = entries.get(text);
  if (hit !== undefined) {
    entries.delete(text);
    entries.set(text, hit);
  }
  return hit;
}

/** Whether the HTML of `text` is kept. */
export function isCached(text: string): boolean {
  return entries.has(text);
}

/** The HTML of `text`, from the cache or made by `render` (and then kept). */
export function cachedRender(text: string, render: (text: string) => string): string {
  const hit = cachedParts(text);
  if (hit !== undefined) return hit.join('');
  const html = render(text);
  rememberRender(text, html);
  return html;
}

/** Keeps the HTML of a text rendered elsewhere (a stream that came to rest), whole or in its parts. */
export function rememberRender(text: string, html: string | string[]): void {
  const parts = typeof html === 'string' ? [html] : html;
  const added = cost(text, parts);
  if (added > LIMIT_CHARS) return;
  const old = entries.get(text);
  if (old !== undefined) {
    entries.delete(text);
    held -= cost(text, old);
  }
  entries.set(text, parts);
  held += added;
  for (const [key, value] of entries) {
    if (held <= LIMIT_CHARS) break;
    entries.delete(key);
    held -= cost(key, value);
  }
}

/** For tests: an empty cache. */
export function clearRenderCache(): void {
  entries.clear();
  held = 0;
}

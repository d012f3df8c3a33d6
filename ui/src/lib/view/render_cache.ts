// Rendered HTML of message texts, so that a text shown again (the session's messages loaded again,
// the message list rebuilt) is never parsed again. Bounded by the characters it holds; the least
// recently used entries go first.

const LIMIT_CHARS = 8_000_000;

const entries = new Map<string, string>();
let held = 0;

/** The kept HTML of `text`, if any. */
export function cachedHtml(text: string): string | undefined {
  const hit = entries.get(text);
  if (hit !== undefined) {
    entries.delete(text);
    entries.set(text, hit);
  }
  return hit;
}

/** The HTML of `text`, from the cache or made by `render` (and then kept). */
export function cachedRender(text: string, render: (text: string) => string): string {
  const hit = cachedHtml(text);
  if (hit !== undefined) return hit;
  const html = render(text);
  rememberRender(text, html);
  return html;
}

/** Keeps the HTML of a text rendered elsewhere (a stream that came to rest). */
export function rememberRender(text: string, html: string): void {
  const cost = text.length + html.length;
  if (cost > LIMIT_CHARS) return;
  const old = entries.get(text);
  if (old !== undefined) {
    entries.delete(text);
    held -= text.length + old.length;
  }
  entries.set(text, html);
  held += cost;
  for (const [key, value] of entries) {
    if (held <= LIMIT_CHARS) break;
    entries.delete(key);
    held -= key.length + value.length;
  }
}

/** For tests: an empty cache. */
export function clearRenderCache(): void {
  entries.clear();
  held = 0;
}

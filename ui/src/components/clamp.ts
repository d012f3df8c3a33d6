// Where a long user text shown in a list is cut: after `limit` characters or `lines` lines,
// whichever comes first, never inside a surrogate pair. The whole text stays available.

/** The cut beginning of `text`, or null when it is short enough to show whole. */
export function clampedText(text: string, limit: number, lines: number): string | null {
  let end = Math.min(text.length, limit);
  let nl = -1;
  for (let i = 0; i < lines; i++) {
    nl = text.indexOf('\n', nl + 1);
    if (nl < 0) break;
  }
  if (nl >= 0 && nl < end) end = nl;
  if (end >= text.length) return null;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

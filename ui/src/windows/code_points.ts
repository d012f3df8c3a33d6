// Lengths and cuts of texts counted in Unicode code points, so that no cut splits a character that
// JavaScript strings store as two UTF-16 units (most emoji).

/** The number of code points of a text. */
export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** The first `count` code points of a text. */
export function firstCodePoints(text: string, count: number): string {
  if (count <= 0) return '';
  let units = 0;
  let n = 0;
  for (const ch of text) {
    if (n === count) break;
    units += ch.length;
    n++;
  }
  return text.slice(0, units);
}

// What a diagram slide says when its diagram cannot be drawn. The library's own messages are kept
// (a parse error names the line and what it expected); the engine's English word for a part of the
// library that did not load is said in German, with the original in brackets.

const NOT_LOADED = /^(?:Loading error\.|Importing a module script failed\.|Failed to fetch dynamically imported module\b.*)$/;

/** The text shown in place of a diagram that failed with `err`. */
export function diagramErrorText(err: unknown): string {
  const message = err instanceof Error ? err.message : String(err);
  if (NOT_LOADED.test(message)) return `Die Diagramm-Bibliothek konnte nicht geladen werden (${message})`;
  return message;
}

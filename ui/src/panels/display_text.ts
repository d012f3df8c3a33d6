// The text a panel shows or logs for a value that comes from outside: a fixed table's entry (icon,
// label, badge) for a key such as an event type or a category name, the message of a failure, and
// a long text cut for a one-line place.

/**
 * The table's entry for a key, else the fallback. Only the table's own entries count, so a key
 * such as "constructor" or "__proto__" gets the fallback like any other unknown key.
 */
export function tableEntry<T>(table: Readonly<Record<string, T>>, key: string, fallback: NoInfer<T>): T {
  return Object.hasOwn(table, key) ? table[key] : fallback;
}

/** A failed command's text: an Error's message, anything else as a string. */
export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Cuts a text to `max` characters (code points, never half a surrogate pair) plus "...". */
export function cut(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : text;
}

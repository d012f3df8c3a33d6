// The text a panel shows or logs for a value that comes from outside: a fixed table's entry (icon,
// label, badge) for a key such as an event type or a category name, and the message of a failure.

/**
 * The table's entry for a key, else the fallback. Only the table's own entries count, so a key
 * such as "constructor" or "__proto__" gets the fallback like any other unknown key.
 */
export function tableEntry<T>(table: Readonly<Record<string, T>>, key: string, fallback: NoInfer<T>): T {
  return Object.hasOwn(table, key) ? table[key] : fallback;
}

/** A failed command's text: an Error's message, anything else as a string. */
export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

// Lookups in the panels' fixed tables (icons, labels, badges) by a key that comes from outside: an
// event type, a category or tool name.

/**
 * The table's entry for a key, else the fallback. Only the table's own entries count, so a key
 * such as "constructor" or "__proto__" gets the fallback like any other unknown key.
 */
export function tableEntry<T>(table: Readonly<Record<string, T>>, key: string, fallback: NoInfer<T>): T {
  return Object.hasOwn(table, key) ? table[key] : fallback;
}

// The text the panels log or show for a failed command: an Error's message, anything else as a string.

export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

// Texts and small rules of the programs panel: its sub-tabs, the one argument every desktop action
// gets, the result line of an action, screenshot data URLs and the state lines of Xvfb and the IDE.

import type { CommandOutput, IdeStatus, XvfbState } from '$lib/bridge';

export type ProgramsTab = 'actions' | 'ide' | 'playwright' | 'dbus' | 'xvfb';

export const PROGRAMS_TABS: { id: ProgramsTab; label: string }[] = [
  { id: 'actions', label: '⚡ Aktionen' },
  { id: 'ide', label: '🧩 VSCodium' },
  { id: 'playwright', label: '🎭 Playwright' },
  { id: 'dbus', label: '🔌 D-Bus' },
  { id: 'xvfb', label: '🖥️ Xvfb' },
];

export const ACTION_RESULT_MS = 3000;
export const SENT_TO_CHAT_MS = 2000;
export const IDE_POLL_MS = 2000;
export const SENT_TO_CHAT_TEXT = '✅ Screenshot an Chat gesendet';

export const INITIAL_XVFB: XvfbState = { running: false, display_num: 1, pid: null, resolution: '1920x1080x24' };
export const INITIAL_IDE: IdeStatus = { connected: false, port: 7890, last_error: null };

/**
 * The argument of a desktop action: the typed text exactly as typed (blanks included, since a
 * notification body or a command may need them), or null when the field is empty.
 */
export function actionArgument(typed: string): string | null {
  return typed === '' ? null : typed;
}

/** The result line of an action: its reply, or the error text of a failed call. */
export function actionResultLine(outcome: { reply: CommandOutput } | { error: string }): string {
  if ('error' in outcome) return `❌ ${outcome.error}`;
  const { reply } = outcome;
  return reply.success ? `✅ ${reply.stdout || 'Erfolgreich'}` : `❌ ${reply.stderr || 'Fehler'}`;
}

/** The error banner's text for a screenshot of the virtual display that came back without an image. */
export const XVFB_EMPTY_SHOT = 'Der Screenshot des virtuellen Displays ist leer: Die Aufnahme enthielt kein Bild.';

export const pngDataUrl = (base64: string): string => `data:image/png;base64,${base64}`;

export function xvfbStateLine(state: XvfbState): string {
  return state.running ? `✅ Läuft auf :${state.display_num} (PID ${state.pid ?? '?'})` : '⚠️ Nicht aktiv';
}

/** The command line of the Xvfb hint: the display that runs, else the one the fields would start. */
export function xvfbDisplayHint(state: XvfbState, typedDisplay: number): string {
  return `DISPLAY=:${state.running ? state.display_num : typedDisplay} firefox`;
}

export const PORT_RANGE_TEXT = 'Port muss eine ganze Zahl von 1 bis 65535 sein';

/** Why the typed port cannot be used (null when it can): only whole numbers from 1 to 65535. */
export function portProblem(port: unknown): string | null {
  return typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65535 ? null : PORT_RANGE_TEXT;
}

/** The state line while a connect attempt runs. */
export const IDE_CONNECTING_TEXT = 'Verbinde …';

export function ideStateLine(status: IdeStatus): string {
  return status.connected ? `✅ Verbunden auf Port ${status.port}` : '⚠️ Nicht verbunden';
}

/** The editor's open file and cursor line from a getStatus reply (null when absent). */
export function editorPosition(reply: unknown): { file: string | null; line: number | null } {
  const r = (reply && typeof reply === 'object' ? reply : {}) as Record<string, unknown>;
  return {
    file: typeof r.openFile === 'string' ? r.openFile : null,
    line: typeof r.cursorLine === 'number' ? r.cursorLine : null,
  };
}

// What the update dialog shows, as pure functions of its state: whether it is drawn, which of its
// six views wins, and the texts of sizes, progress and versions.

import type { UpdateInfo, UpdateProgress } from '$lib/bridge';
import { formatBytes } from '$lib/view/format';

export type UpdateView = 'preparing' | 'restartFailed' | 'confirmation' | 'current' | 'failed' | 'available';

/** The part of the dialog's state that decides what it shows. */
export interface UpdateViewState {
  info: UpdateInfo | null;
  error: string | null;
  confirming: boolean;
  preparing: boolean;
  /** The restart into an installed build failed and this run is the old build again: why. */
  restartFailure?: string | null;
}

/** The dialog needs something to say: a check's answer, a running install or an error. */
export function isDrawn(open: boolean, state: UpdateViewState): boolean {
  return open && (state.info !== null || state.preparing || state.error !== null || Boolean(state.restartFailure));
}

/** The view of the dialog, first match wins: an install in progress can never be hidden by a stale error. */
export function chooseView(state: UpdateViewState): UpdateView {
  if (state.preparing) return 'preparing';
  if (state.restartFailure) return 'restartFailed';
  if (state.confirming) return 'confirmation';
  const available = state.info?.available === true;
  if (state.info && !available && state.error === null) return 'current';
  if (state.error !== null && !available) return 'failed';
  return 'available';
}

export const VIEW_TITLES: Record<UpdateView, string> = {
  preparing: 'Update wird vorbereitet...',
  restartFailed: 'Neustart fehlgeschlagen',
  confirmation: 'Update bereit',
  current: 'Aktuell',
  failed: 'Update-Check fehlgeschlagen',
  available: 'Update verfuegbar',
};

/** "3.0 MB / 12.0 MB (25%)", or the growing size alone while the server named no total. */
export function progressText(progress: UpdateProgress): string {
  if (progress.total === 0) return `${formatBytes(progress.downloaded)} geladen...`;
  return `${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)} (${Math.round(progress.percent)}%)`;
}

/** "v20260427-1558 → v20260501-0900". */
export function versionLine(info: UpdateInfo): string {
  return `v${info.current_version} → v${info.latest_version ?? ''}`;
}

/** Release notes as lines, each shown as text with a line break between them. */
export function noteLines(notes: string): string[] {
  return notes.split('\n');
}

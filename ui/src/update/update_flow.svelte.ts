// The update dialog's state in one window and its steps: check, download with progress, install
// (bundle first when the check offered one), and closing. The dialog component draws it.

import { emit, invoke, type UpdateInfo, type UpdateProgress } from '$lib/bridge';
import { updateDialogOpen } from '$lib/stores';

/** Pause between the finished download (bar at 100 %) and the install question. */
export const SETTLE_MS = 600;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class UpdateFlow {
  info = $state<UpdateInfo | null>(null);
  downloading = $state(false);
  progress = $state<UpdateProgress | null>(null);
  error = $state<string | null>(null);
  downloadedPath = $state<string | null>(null);
  confirming = $state(false);
  preparing = $state(false);
  restartFailure = $state<string | null>(null);
  cancelling = false;

  /**
   * At the start of the window that checks for updates: when this run is the old build started
   * again because the new one could not be, the dialog says so with the cause (once per run).
   */
  async showRestartFailure(): Promise<void> {
    try {
      const text = await invoke('take_restart_failure');
      if (text === null) return;
      this.restartFailure = text;
      updateDialogOpen.set(true);
    } catch (err) {
      console.warn('Neustart-Fehler nicht lesbar:', (err as Error).message);
    }
  }

  /**
   * Asks the registry. A visible check always opens the dialog with its outcome; a silent one opens
   * it only for an available update and keeps a failure to the console.
   */
  async check(visible: boolean): Promise<void> {
    // A download in progress stays what the dialog shows: reopening it must not offer a fresh one.
    if (this.downloading) {
      if (visible) updateDialogOpen.set(true);
      return;
    }
    this.error = null;
    try {
      const info = await invoke('check_for_update');
      this.info = info;
      if (info.available || visible) updateDialogOpen.set(true);
    } catch (err) {
      const text = (err as Error).message;
      if (visible) {
        // The old answer no longer holds: the dialog shows the failed check, not a stale offer.
        this.info = null;
        this.error = text;
        updateDialogOpen.set(true);
      } else {
        console.warn('Auto-Update-Check fehlgeschlagen:', text);
      }
    }
  }

  /** "Jetzt aktualisieren". */
  async download(): Promise<void> {
    const info = this.info;
    if (!info?.download_url) return;
    this.downloading = true;
    this.error = null;
    this.progress = { downloaded: 0, total: 0, percent: 0 };
    try {
      const path = await invoke('download_update', { downloadUrl: info.download_url, expectedSha256: info.sha256 });
      console.log('Download abgeschlossen:', path);
      this.downloadedPath = path;
      const total = this.progress?.total ?? 0;
      this.progress = { downloaded: total, total, percent: 100 };
      await pause(SETTLE_MS);
      this.downloading = false;
      this.confirming = true;
    } catch (err) {
      // "Abbrechen" ends the download on purpose: that is no error to show.
      this.error = this.cancelling ? null : (err as Error).message;
      this.downloading = false;
      this.progress = null;
    } finally {
      this.cancelling = false;
    }
  }

  /** "Abbrechen" while downloading: the running download ends and the offer comes back. */
  async cancelDownload(): Promise<void> {
    if (!this.downloading) return;
    this.cancelling = true;
    try {
      await invoke('cancel_update_download');
    } catch (err) {
      this.cancelling = false;
      this.error = (err as Error).message;
    }
  }

  /** "Jetzt installieren": on success the program restarts and this never returns. */
  async install(): Promise<void> {
    const path = this.downloadedPath;
    if (!path) return;
    this.confirming = false;
    this.preparing = true;
    try {
      const info = this.info;
      if (info?.bundle_url) {
        await invoke('apply_bundle_update', { bundleUrl: info.bundle_url, expectedSha256: info.bundle_sha256 });
      }
      await invoke('apply_update', { updatePath: path });
    } catch (err) {
      this.preparing = false;
      this.error = (err as Error).message;
      // The other windows went to the waiting view on `update-preparing`; nothing restarts now.
      void emit('update-install-failed', null).catch(() => undefined);
    }
  }

  /** Every way out of the dialog; while the install runs there is none. */
  close(): void {
    if (this.preparing) return;
    // A running download goes on behind the closed dialog and is shown again when it reopens.
    if (this.downloading) {
      updateDialogOpen.set(false);
      return;
    }
    this.progress = null;
    this.error = null;
    this.confirming = false;
    this.restartFailure = null;
    updateDialogOpen.set(false);
  }

  /** "Spaeter" under the install question. */
  postpone(): void {
    this.confirming = false;
    this.close();
  }

  /** `update-progress`: the payload replaces the shown progress. */
  noteProgress(progress: UpdateProgress): void {
    this.progress = progress;
  }

  /**
   * `update-preparing`: the program is about to restart. A window that made no check of its own
   * opens its dialog too, so no window looks usable while the executable is swapped.
   */
  notePreparing(): void {
    this.preparing = true;
    updateDialogOpen.set(true);
  }

  /**
   * `update-install-failed` from the window that ran the install: the program goes on, so a window
   * still waiting for the restart leaves the waiting view (the installing window shows the error).
   */
  noteInstallFailed(): void {
    if (!this.preparing) return;
    this.preparing = false;
    this.close();
  }
}

// The update dialog against the test double: the silent check of the main window, visible checks
// through updateCheckManual, a download with its progress bar, the install (bundle first) and its
// failure, the waiting view that nothing closes, and cleaning up on unmount.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { UpdateInfo } from '$lib/bridge';
import { updateCheckManual, updateDialogOpen } from '$lib/stores';
import UpdateDialog from '../../src/update/UpdateDialog.svelte';

const info = (over: Partial<UpdateInfo> = {}): UpdateInfo => ({
  available: true, current_version: '20260427-1558', latest_version: '20260501-0900', release_notes: null,
  download_url: 'https://reg.test/api/packages/o/generic/velmora/latest/velmora', download_size: null,
  sha256: 'c0ffee', bundle_url: null, bundle_sha256: null, ...over,
});

/** A reply the test resolves or rejects when it wants to. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let shell: FakeVelmora;
let warnings: ReturnType<typeof vi.spyOn>;

/** Lets pending replies, listener registrations and the DOM update run. */
async function flush(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await tick();
}

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const view = () => dialog()?.dataset.updateView ?? null;
const title = () => dialog()?.querySelector('h2')?.textContent;
const text = (testid: string) => screen.queryByTestId(testid)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (name: string) => screen.getByRole('button', { name });

async function mount(silentCheck = true) {
  const result = render(UpdateDialog, { silentCheck });
  await flush();
  return result;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
  updateDialogOpen.set(false);
  updateCheckManual.set(false);
  shell = installFakeVelmora();
  shell.reply('take_restart_failure', null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VELMORA__;
});

describe('checks', () => {
  it.each<[string, (s: FakeVelmora) => void, string | null]>([
    ['no newer build stays hidden', (s) => s.reply('check_for_update', info({ available: false })), null],
    ['a newer build opens the dialog', (s) => s.reply('check_for_update', info()), 'available'],
    ['a failure stays hidden', (s) => s.fail('check_for_update', 'Update-Check fehlgeschlagen (Netzwerk): timeout'), null],
  ])('silent check 3 s after mounting: %s', async (_, setUp, shownView) => {
    setUp(shell);
    await mount();
    await flush(2900);
    expect(shell.callsOf('check_for_update')).toHaveLength(0);
    await flush(100);
    expect(shell.callsOf('check_for_update')).toHaveLength(1);
    expect(view()).toBe(shownView);
    expect(get(updateDialogOpen)).toBe(shownView !== null);
  });

  it('logs a failing silent check to the console only', async () => {
    shell.fail('check_for_update', 'Update-Check fehlgeschlagen (HTTP 401 Unauthorized). Token konfiguriert: true');
    await mount();
    await flush(3000);
    expect(warnings).toHaveBeenCalledWith(
      'Auto-Update-Check fehlgeschlagen:', 'Update-Check fehlgeschlagen (HTTP 401 Unauthorized). Token konfiguriert: true');
  });

  it('shows a failed restart into the new build once, at once, in the checking window only', async () => {
    const failure = 'Neustart fehlgeschlagen: /opt/Velmora.AppImage: Exec format error (os error 8) — das Update ist '
      + 'installiert und wird beim nächsten Start aktiv; die bisherige Version läuft weiter.';
    shell.reply('take_restart_failure', failure);
    shell.reply('check_for_update', info());
    await mount(false);
    expect(shell.callsOf('take_restart_failure')).toHaveLength(0);
    cleanup();

    await mount();
    expect(view()).toBe('restartFailed');
    expect(title()).toBe('Neustart fehlgeschlagen');
    expect(text('update-restart-failure')).toBe(failure);
    // The silent check's offer does not hide the notice; closing it shows what the check found.
    await flush(3000);
    expect(view()).toBe('restartFailed');
    await fireEvent.click(button('Schliessen'));
    expect(dialog()).toBeNull();
    updateDialogOpen.set(true);
    await flush();
    expect(view()).toBe('available');
    expect(shell.callsOf('take_restart_failure')).toHaveLength(1);
  });

  it('makes no check of its own in a window that is told not to', async () => {
    shell.reply('check_for_update', info());
    await mount(false);
    await flush(10_000);
    expect(shell.callsOf('check_for_update')).toHaveLength(0);
    expect(dialog()).toBeNull();
  });

  it('shows the running version when a visible check finds nothing newer; OK closes', async () => {
    shell.reply('check_for_update', info({ available: false }));
    await mount(false);
    updateCheckManual.set(true);
    await flush();
    expect(get(updateCheckManual)).toBe(false);
    expect([view(), title()]).toEqual(['current', 'Aktuell']);
    expect(dialog()!.textContent).toContain('Du verwendest bereits die neueste Version: v20260427-1558');
    expect(dialog()!.querySelector('strong')!.textContent).toBe('v20260427-1558');
    await fireEvent.click(button('OK'));
    expect(get(updateDialogOpen)).toBe(false);
    expect(dialog()).toBeNull();
  });

  it('shows a failing visible check with its text and "Schliessen", also after a good check', async () => {
    shell.fail('check_for_update', 'Manifest-JSON-Fehler: missing field `sha256`');
    await mount(false);
    updateCheckManual.set(true);
    await flush();
    expect([view(), title()]).toEqual(['failed', 'Update-Check fehlgeschlagen']);
    expect(text('update-error')).toBe('Manifest-JSON-Fehler: missing field `sha256`');
    await fireEvent.click(button('Schliessen'));
    expect(dialog()).toBeNull();

    shell.reply('check_for_update', info({ available: false }));
    updateCheckManual.set(true);
    await flush();
    expect(view()).toBe('current');
    shell.fail('check_for_update', 'Update-Check fehlgeschlagen (Netzwerk): refused');
    updateCheckManual.set(true);
    await flush();
    expect(view()).toBe('failed');
    expect(screen.getAllByTestId('update-error')).toHaveLength(1);
  });

  it('shows release notes as plain text with their line breaks', async () => {
    shell.reply('check_for_update', info({ release_notes: 'Neu:\n<b>fett</b> & <img src=x onerror=alert(1)>' }));
    await mount();
    await flush(3000);
    const notes = screen.getByTestId('update-notes');
    expect(dialog()!.textContent).toContain('Aenderungen:');
    expect(notes.querySelectorAll('br')).toHaveLength(1);
    expect(notes.querySelector('b, img')).toBeNull();
    expect(notes.textContent).toContain('<b>fett</b> & <img src=x onerror=alert(1)>');
    expect(text('update-versions')).toBe('v20260427-1558 → v20260501-0900');
  });
});

describe('download and install', () => {
  async function openAvailable(over: Partial<UpdateInfo> = {}) {
    shell.reply('check_for_update', info(over));
    await mount();
    await flush(3000);
    expect(view()).toBe('available');
  }

  it('downloads with a progress bar, asks, then installs the bundle before the build', async () => {
    await openAvailable({ bundle_url: 'https://reg.test/latest/bundle.tar.gz', bundle_sha256: 'beef' });
    const download = deferred<string>();
    shell.reply('download_update', () => download.promise);
    const order: string[] = [];
    shell.reply('apply_bundle_update', () => (order.push('bundle'), null));
    shell.reply('apply_update', () => (order.push('build'), new Promise<null>(() => {})));

    await fireEvent.click(button('Jetzt aktualisieren'));
    await flush();
    expect(shell.callsOf('download_update')).toEqual([{ downloadUrl: info().download_url, expectedSha256: 'c0ffee' }]);
    expect(button('Wird heruntergeladen...')).toHaveProperty('disabled', true);
    expect(screen.queryByRole('button', { name: 'Spaeter' })).toBeNull();
    expect(text('update-progress-text')).toBe('0 B geladen...');

    shell.fire('update-progress', { downloaded: 3 * 1024 * 1024, total: 12 * 1024 * 1024, percent: 25 });
    await flush();
    expect(text('update-progress-text')).toBe('3.0 MB / 12.0 MB (25%)');
    const fill = screen.getByTestId('update-progress-bar').firstElementChild as HTMLElement;
    expect(fill.style.width).toBe('25%');

    shell.fire('update-progress', { downloaded: 12 * 1024 * 1024, total: 12 * 1024 * 1024, percent: 100 });
    download.resolve('/root/.cache/velmora/velmora');
    await flush();
    expect(text('update-progress-text')).toBe('12.0 MB / 12.0 MB (100%)');
    expect(view()).toBe('available');
    await flush(600);
    expect([view(), title()]).toEqual(['confirmation', 'Update bereit']);
    expect(dialog()!.textContent).toContain('✔ Update wurde heruntergeladen und verifiziert.');
    expect(dialog()!.textContent).toContain('Jetzt installieren und neu starten?');
    expect(text('update-versions')).toBe('v20260427-1558 → v20260501-0900');

    await fireEvent.click(button('Jetzt installieren'));
    await flush();
    expect(order).toEqual(['bundle', 'build']);
    expect(shell.callsOf('apply_bundle_update')).toEqual([{ bundleUrl: 'https://reg.test/latest/bundle.tar.gz', expectedSha256: 'beef' }]);
    expect(shell.callsOf('apply_update')).toEqual([{ updatePath: '/root/.cache/velmora/velmora' }]);
    expect([view(), title()]).toEqual(['preparing', 'Update wird vorbereitet...']);
    expect(dialog()!.textContent).toContain('Update wird vorbereitet, bitte warten...');
    expect(dialog()!.textContent).toContain('Sessions werden gesichert, App startet gleich neu.');
    expect(dialog()!.textContent).toContain('Bitte nicht schliessen...');
    expect(dialog()!.querySelectorAll('button')).toHaveLength(0);
  });

  it('counts up without a known size and ends at the final total', async () => {
    await openAvailable();
    const download = deferred<string>();
    shell.reply('download_update', () => download.promise);
    await fireEvent.click(button('Jetzt aktualisieren'));
    for (const downloaded of [1000, 1500 * 1024]) {
      shell.fire('update-progress', { downloaded, total: 0, percent: 0 });
      await flush();
      expect(text('update-progress-text')).toBe(`${downloaded < 1024 ? `${downloaded} B` : '1.5 MB'} geladen...`);
    }
    shell.fire('update-progress', { downloaded: 1500 * 1024, total: 1500 * 1024, percent: 100 });
    download.resolve('/c/velmora');
    await flush();
    expect(text('update-progress-text')).toBe('1.5 MB / 1.5 MB (100%)');
  });

  it('a failed install returns to the offer with the error, and the offer downloads again', async () => {
    await openAvailable();
    shell.reply('download_update', '/c/velmora');
    shell.fail('apply_update', 'Update-Datei ist kein ausfuehrbares ELF-Binary (Magic: 3C 21 44 4F). Bestehende Installation unveraendert.');
    await fireEvent.click(button('Jetzt aktualisieren'));
    await flush(600);
    await fireEvent.click(button('Jetzt installieren'));
    await flush();
    expect(shell.callsOf('apply_bundle_update')).toHaveLength(0);
    expect(view()).toBe('available');
    const body = dialog()!.querySelector('.body')!;
    expect(body.lastElementChild!.textContent).toContain('Magic: 3C 21 44 4F');
    expect(text('update-versions')).toBe('v20260427-1558 → v20260501-0900');
    // The other windows are told that nothing restarts.
    expect(shell.callsOf('plugin:event|emit').map((c) => c.event)).toContain('update-install-failed');

    await fireEvent.click(button('Jetzt aktualisieren'));
    await flush();
    expect(shell.callsOf('download_update')).toHaveLength(2);
    expect(text('update-error')).toBeNull();
  });

  it('"Abbrechen" ends the download without an error, and a closed dialog reopens on the running download', async () => {
    await openAvailable();
    const download = deferred<string>();
    shell.reply('download_update', () => download.promise);
    shell.reply('cancel_update_download', () => {
      download.reject(new Error('Download abgebrochen'));
      return true;
    });
    await fireEvent.click(button('Jetzt aktualisieren'));
    shell.fire('update-progress', { downloaded: 2048, total: 4096, percent: 50 });
    await flush();
    await fireEvent.click(button('Update-Dialog schliessen'));
    await flush();
    expect(dialog()).toBeNull();

    const checks = shell.callsOf('check_for_update').length;
    updateCheckManual.set(true);
    await flush();
    expect(shell.callsOf('check_for_update')).toHaveLength(checks);  // no fresh offer
    expect(text('update-progress-text')).toBe('2.0 KB / 4.0 KB (50%)');

    await fireEvent.click(button('Abbrechen'));
    await flush();
    expect(shell.callsOf('cancel_update_download')).toHaveLength(1);
    expect(view()).toBe('available');
    expect(text('update-error')).toBeNull();
    expect(text('update-progress-text')).toBeNull();
    expect(button('Jetzt aktualisieren')).toBeTruthy();
  });

  it('a failing visible check after an earlier success shows the failure, not the old offer', async () => {
    await openAvailable();
    shell.fail('check_for_update', 'Update-Check fehlgeschlagen (Netzwerk): Verbindung abgelehnt');
    updateCheckManual.set(true);
    await flush();
    expect(view()).toBe('failed');
    expect(title()).toBe('Update-Check fehlgeschlagen');
    expect(text('update-error')).toBe('Update-Check fehlgeschlagen (Netzwerk): Verbindung abgelehnt');
  });

  it('a failed download shows its error under the offer', async () => {
    await openAvailable();
    const damaged =
      'Download beschädigt oder verändert — nichts wurde installiert (SHA256-Mismatch: erwartet c0ffee, berechnet 00aa)';
    shell.fail('download_update', damaged);
    await fireEvent.click(button('Jetzt aktualisieren'));
    await flush();
    expect(view()).toBe('available');
    expect(text('update-error')).toBe(damaged);
    expect(screen.getByRole('button', { name: 'Jetzt aktualisieren' })).toBeTruthy();
    expect(screen.queryByTestId('update-progress-bar')).toBeNull();
  });

  it('"Spaeter" at the question closes; reopened, the offer is back with no progress or error', async () => {
    await openAvailable();
    shell.reply('download_update', '/c/velmora');
    await fireEvent.click(button('Jetzt aktualisieren'));
    await flush(600);
    await fireEvent.click(button('Spaeter'));
    expect(dialog()).toBeNull();
    updateCheckManual.set(true);
    await flush();
    expect(view()).toBe('available');
    expect(screen.queryByTestId('update-progress-bar')).toBeNull();
  });
});

describe('closing', () => {
  it.each<[string, () => Promise<unknown>]>([
    ['the background', () => fireEvent.click(screen.getByTestId('update-backdrop'))],
    ['the cross', () => fireEvent.click(button('Update-Dialog schliessen'))],
    ['"Spaeter"', () => fireEvent.click(button('Spaeter'))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('%s closes the offer; a click inside does not', async (_, close) => {
    shell.reply('check_for_update', info());
    await mount();
    await flush(3000);
    await fireEvent.click(dialog()!);
    await fireEvent.click(screen.getByTestId('update-versions'));
    expect(view()).toBe('available');
    await close();
    expect(get(updateDialogOpen)).toBe(false);
    expect(dialog()).toBeNull();
  });

  it('a window without a check of its own shows the waiting view on update-preparing, and nothing closes it', async () => {
    await mount(false);
    expect(shell.listenerCount('update-preparing')).toBe(1);
    shell.fire('update-preparing', null);
    await flush();
    expect(view()).toBe('preparing');
    expect(screen.queryByRole('button', { name: 'Update-Dialog schliessen' })).toBeNull();
    await fireEvent.click(screen.getByTestId('update-backdrop'));
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(escape);
    await flush();
    expect(escape.defaultPrevented).toBe(true);
    expect(view()).toBe('preparing');
    expect(get(updateDialogOpen)).toBe(true);
  });

  it('a waiting window leaves the waiting view when the installing window reports a failed install', async () => {
    await mount(false);
    shell.fire('update-preparing', null);
    await flush();
    expect(view()).toBe('preparing');
    shell.fire('update-install-failed', null);
    await flush();
    expect(get(updateDialogOpen)).toBe(false);
    expect(dialog()).toBeNull();
  });

  it('unmounting removes the listeners, the request subscription and the pending silent check', async () => {
    shell.reply('check_for_update', info());
    const { unmount } = await mount();
    expect(shell.listenerCount('update-progress')).toBe(1);
    unmount();
    expect(shell.listenerCount('update-progress')).toBe(0);
    expect(shell.listenerCount('update-preparing')).toBe(0);
    updateCheckManual.set(true);
    await flush(5000);
    expect(shell.callsOf('check_for_update')).toHaveLength(0);
    expect(get(updateCheckManual)).toBe(true);
  });
});

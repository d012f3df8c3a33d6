// The update dialog's view precedence and drawing rule as tables, and its size, progress and version texts.
import { describe, expect, it } from 'vitest';
import type { UpdateInfo } from '$lib/bridge';
import {
  chooseView, isDrawn, noteLines, progressText, versionLine, type UpdateView, type UpdateViewState,
} from '../../src/update/update_view';

const info = (available: boolean): UpdateInfo => ({
  available, current_version: '20260427-1558', latest_version: '20260501-0900', release_notes: null,
  download_url: 'https://r/latest/velmora', download_size: null, sha256: 'ab', bundle_url: null, bundle_sha256: null,
});
const newer = info(true);
const same = info(false);
const state = (over: Partial<UpdateViewState>): UpdateViewState => ({
  info: null, error: null, confirming: false, preparing: false, ...over,
});

describe('view precedence', () => {
  it.each<[string, Partial<UpdateViewState>, UpdateView]>([
    ['preparing beats everything', { preparing: true, confirming: true, info: same, error: 'x' }, 'preparing'],
    ['preparing without any check (another window installs)', { preparing: true }, 'preparing'],
    ['preparing beats a failed restart', { preparing: true, restartFailure: 'Neustart fehlgeschlagen: x' }, 'preparing'],
    ['a failed restart beats an offer and an error', { restartFailure: 'Neustart fehlgeschlagen: x', info: newer, error: 'x', confirming: true }, 'restartFailed'],
    ['confirming beats info and error', { confirming: true, info: same, error: 'x' }, 'confirmation'],
    ['no newer build', { info: same }, 'current'],
    ['no newer build but an error', { info: same, error: 'Netzwerk' }, 'failed'],
    ['failed check, nothing known before', { error: 'Netzwerk' }, 'failed'],
    ['newer build', { info: newer }, 'available'],
    ['newer build with a download or install error', { info: newer, error: 'SHA256-Mismatch' }, 'available'],
  ])('%s', (_, over, view) => {
    expect(chooseView(state(over))).toBe(view);
  });

  it.each<[boolean, Partial<UpdateViewState>, boolean]>([
    [false, { info: newer }, false],
    [false, { preparing: true }, false],
    [true, {}, false],
    [true, { confirming: true }, false],
    [true, { info: same }, true],
    [true, { error: 'x' }, true],
    [true, { preparing: true }, true],
    [true, { restartFailure: 'Neustart fehlgeschlagen: x' }, true],
    [false, { restartFailure: 'Neustart fehlgeschlagen: x' }, false],
  ])('open %s with %j is drawn: %s', (open, over, drawn) => {
    expect(isDrawn(open, state(over))).toBe(drawn);
  });
});

describe('update texts', () => {
  it.each([
    [{ downloaded: 3 * 1024 * 1024, total: 12 * 1024 * 1024, percent: 25 }, '3.0 MB / 12.0 MB (25%)'],
    [{ downloaded: 512, total: 2048, percent: 33.6 }, '512 B / 2.0 KB (34%)'],
    [{ downloaded: 2048, total: 0, percent: 0 }, '2.0 KB geladen...'],
    [{ downloaded: 0, total: 0, percent: 0 }, '0 B geladen...'],
  ])('progress %j reads %s', (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  it('names both versions and keeps every note line', () => {
    expect(versionLine(newer)).toBe('v20260427-1558 → v20260501-0900');
    expect(noteLines('a\n\n<b>c</b>')).toEqual(['a', '', '<b>c</b>']);
  });
});

// Whether a test may take the set-up's UI build: only while no input of the build is newer.
import { afterEach, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { reusableBuild } from './reusable_build';

let dir = '';
afterEach(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** A UI tree and a build of it: every file at time 1000 s, the build's page at 2000 s. */
function fixture(): { ui: string; dist: string; touch: (path: string, seconds: number) => void } {
  dir = mkdtempSync(join(tmpdir(), 'velmora-reusable-build-'));
  const ui = join(dir, 'ui');
  const dist = join(dir, 'build', 'ui', 'dist');
  const touch = (path: string, seconds: number): void => {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, 'x', { flag: 'a' });
    utimesSync(path, seconds, seconds);
  };
  const files = ['index.html', 'package.json', 'vite.config.ts', 'src/App.svelte', 'src/lib/view/format.ts'];
  files.push('public/start.js', 'scripts/build.mjs', 'node_modules/.package-lock.json');
  for (const f of files) touch(join(ui, f), 1000);
  touch(join(dist, 'index.html'), 2000);
  return { ui, dist, touch };
}

describe('reusableBuild', () => {
  it.each<[string, string, boolean]>([
    ['nothing newer than the build', '', true],
    ['a component saved after it', 'src/App.svelte', false],
    ['a file deep in src saved after it', 'src/lib/view/format.ts', false],
    ['a new file in src', 'src/lib/new.ts', false],
    ['the build script changed', 'scripts/build.mjs', false],
    ['the served start script changed', 'public/start.js', false],
    ['the packages installed again', 'node_modules/.package-lock.json', false],
    ['the Vite configuration changed', 'vite.config.ts', false],
  ])('%s: reused %s', (_, changed, reused) => {
    const { ui, dist, touch } = fixture();
    if (changed) touch(join(ui, changed), 3000);
    expect(reusableBuild(dist, ui)).toBe(reused ? dist : null);
  });

  it('is null without a build folder or without a built page in it', () => {
    const { ui, dist } = fixture();
    expect(reusableBuild(undefined, ui)).toBeNull();
    expect(reusableBuild('', ui)).toBeNull();
    rmSync(join(dist, 'index.html'));
    expect(reusableBuild(dist, ui)).toBeNull();
  });
});

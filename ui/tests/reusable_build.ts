// Tests that need the UI's build take the one the set-up made (the build folder's ui/dist, named by
// VELMORA_UI_DIST) while none of its inputs is newer than it; otherwise they build their own.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

/** What `npm run build` reads besides node_modules: the same inputs the CMake build step depends on. */
const INPUT_DIRS = ['src', 'public', 'scripts'];
const INPUT_FILES = [
  'index.html',
  'package.json',
  'package-lock.json',
  'vite.config.ts',
  'svelte.config.js',
  'tsconfig.json',
  'node_modules/.package-lock.json',
];

function newestInput(uiRoot: string): number {
  let newest = 0;
  const visit = (path: string): void => {
    const st = statSync(path, { throwIfNoEntry: false });
    if (!st) return;
    if (st.isDirectory()) for (const name of readdirSync(path)) visit(join(path, name));
    else newest = Math.max(newest, st.mtimeMs);
  };
  for (const p of [...INPUT_DIRS, ...INPUT_FILES]) visit(join(uiRoot, p));
  return newest;
}

/**
 * `dist` when it holds a build (its index.html) at least as new as every input of the UI at
 * `uiRoot`, else null: a source saved after the build would not be in it.
 */
export function reusableBuild(dist: string | undefined, uiRoot: string): string | null {
  if (!dist) return null;
  const built = statSync(join(dist, 'index.html'), { throwIfNoEntry: false });
  if (!built) return null;
  return newestInput(uiRoot) <= built.mtimeMs ? dist : null;
}

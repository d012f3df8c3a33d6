#!/usr/bin/env node
// The UI's build: Vite's browser build into the output folder; then a server-side build of
// src/prerender.ts renders the main window's first screen, and ./start_page.mjs writes it into
// the start page (index.html). Other windows get Vite's page unchanged as window.html.
//
//   node scripts/build.mjs [--outDir dist] [--logLevel info|warn|error|silent]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { build } from 'vite';
import { startPages } from './start_page.mjs';

/** A bridge that never answers: the first screen is what the app shows before any reply. */
const inertBridge = {
  invoke: () => new Promise(() => {}),
  event: { listen: () => new Promise(() => {}), emit: () => Promise.resolve() },
};

/**
 * The browser names that code run while components are set up and torn down reaches for: the
 * window's path, the bridge and frame callbacks, standing for the main window before its first
 * reply.
 */
const browserScope = {
  window: { location: { pathname: '/' }, __VELMORA__: inertBridge },
  requestAnimationFrame: () => 0,
  cancelAnimationFrame: () => {},
};

/**
 * Renders the main page with the server build in `serverDir`.
 * @param {string} serverDir
 * @returns {Promise<{ head: string, body: string }>}
 */
async function renderFirstScreen(serverDir) {
  const scope = /** @type {Record<string, unknown>} */ (globalThis);
  Object.assign(scope, browserScope);
  try {
    const { renderMainPage } = await import(pathToFileURL(join(serverDir, 'prerender.js')).href);
    return renderMainPage();
  } finally {
    for (const name of Object.keys(browserScope)) delete scope[name];
  }
}

async function main() {
  const { values } = parseArgs({
    options: {
      outDir: { type: 'string', default: 'dist' },
      logLevel: { type: 'string', default: 'info' },
      // Accepted for Vite's command line; the output folder is always emptied.
      emptyOutDir: { type: 'boolean' },
    },
  });
  const outDir = resolve(values.outDir ?? 'dist');
  const logLevel = /** @type {import('vite').LogLevel} */ (values.logLevel);
  await build({ logLevel, build: { outDir, emptyOutDir: true } });

  const serverDir = mkdtempSync(join(tmpdir(), 'velmora-ui-server-'));
  try {
    await build({
      logLevel,
      // Self-contained, so it runs from the temp folder.
      ssr: { noExternal: true },
      build: { ssr: 'src/prerender.ts', outDir: serverDir, emptyOutDir: true, copyPublicDir: false },
    });
    const pages = startPages(readFileSync(join(outDir, 'index.html'), 'utf8'), await renderFirstScreen(serverDir));
    writeFileSync(join(outDir, 'index.html'), pages.main);
    writeFileSync(join(outDir, 'window.html'), pages.other);
  } finally {
    rmSync(serverDir, { recursive: true, force: true });
  }
}

await main();

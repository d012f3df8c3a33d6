// The development build against Vite's dev server: the program loads its page from
// http://localhost:1420 (`npm run dev` in ui/), the page's commands reach the real backend and its
// events come back, and its hot-reload socket connects; the navigation rule allows exactly that origin, not another address of the
// same server nor the embedded UI. Without the server the window says how to start it, and loads
// the page once it answers.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { launch } from './lib/harness.mjs';
import { until } from './lib/until.mjs';

const ORIGIN = 'http://localhost:1420';
const uiDir = fileURLToPath(new URL('../../ui/', import.meta.url));

let vite;
let viteLog = '';
let app;

const answers = () => fetch(`${ORIGIN}/`, { signal: AbortSignal.timeout(2000) }).then((r) => r.ok, () => false);

async function startVite() {
  if (vite) return;
  vite = spawn(process.execPath, ['node_modules/vite/bin/vite.js'], {
    cwd: uiDir,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,  // its own group: ended with everything it starts
  });
  for (const s of [vite.stdout, vite.stderr]) s.setEncoding('utf8').on('data', (d) => (viteLog += d));
  await until(`Vite auf ${ORIGIN}`, async () => {
    if (vite.exitCode !== null) throw new Error(`Vite endete (${vite.exitCode}):\n${viteLog}`);
    return answers();
  }, 60_000, 200);
}

/** The page the dev server serves, loaded with the command bridge and the app started. */
async function devPageLoaded(app) {
  return until('Seite vom Dev-Server geladen', async () => {
    const p = await app
      .execute(() => ({
        href: location.href,
        bridge: typeof window.__VELMORA__,
        started: performance.getEntriesByName('app-mounted').length > 0,
      }))
      .catch(() => null);
    return p && p.href.startsWith(`${ORIGIN}/`) && p.bridge === 'object' && p.started ? p : null;
  }, 60_000);
}

after(async () => {
  if (app) await app.quit();
  if (vite && vite.exitCode === null) {
    const ended = new Promise((r) => vite.once('exit', r));
    process.kill(-vite.pid, 'SIGTERM');
    await Promise.race([ended, new Promise((r) => setTimeout(r, 5000))]);
    if (vite.exitCode === null) process.kill(-vite.pid, 'SIGKILL');
  }
});

test('without the dev server the development build says how to start it, and loads the page once it answers', async () => {
  assert.equal(await answers(), false, `${ORIGIN} antwortet schon vor dem Test`);
  app = await launch({ bin: process.env.VELMORA_DEV_BIN });
  const hint = await until('Hinweis auf den Dev-Server', async () => {
    const p = await app
      .execute(() => ({
        href: location.href,
        hint: document.body?.dataset.testid === 'dev-server-hint',
        text: document.body?.innerText ?? '',
      }))
      .catch(() => null);
    return p?.hint ? p : null;
  }, 60_000);
  assert.equal(hint.href, `${ORIGIN}/`);
  assert.match(hint.text, /Entwicklungsserver nicht erreichbar/u);
  // The cause in brackets, and the command the UI's README names.
  assert.match(hint.text, /kein Server \(.+\)/u);
  assert.match(hint.text, /Ordner ui\/ starten mit npm run dev/u);

  await startVite();
  const page = await devPageLoaded(app);
  assert.equal(page.href, `${ORIGIN}/`);
  assert.deepEqual(await app.invoke('get_current_version'), { ok: true, value: 'dev' });
  await app.quit();
  app = undefined;
});

test('the development build shows the dev server page with the real command bridge and events', async () => {
  await startVite();
  app = await launch({ bin: process.env.VELMORA_DEV_BIN });
  const page = await devPageLoaded(app);
  assert.equal(page.href, `${ORIGIN}/`);

  // A command answers from the real backend: the development build's version.
  assert.deepEqual(await app.invoke('get_current_version'), { ok: true, value: 'dev' });

  // An event emitted through the backend arrives at the page's listener.
  const heard = await app.execute(async () => {
    const got = [];
    await window.__VELMORA__.event.listen('dev-probe', (e) => got.push(e.payload));
    await window.__VELMORA__.event.emit('dev-probe', { n: 1 });
    for (let i = 0; i < 100 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    return got;
  });
  assert.deepEqual(heard, [{ n: 1 }]);

  // Hot reload: the page may open the dev server's update socket as Vite's client does, with the
  // token the server wrote into that client (the content policy and the navigation rule allow it).
  const socket = await app.execute(
    () =>
      new Promise(async (resolve) => {
        const client = await (await fetch('/@vite/client')).text();
        const token = /const wsToken = "([^"]+)"/.exec(client)?.[1];
        if (!token) return resolve('kein Token');
        const ws = new WebSocket(`ws://${location.host}/?token=${token}`, 'vite-hmr');
        ws.onopen = () => {
          ws.close();
          resolve('offen');
        };
        ws.onerror = () => resolve('Fehler');
        setTimeout(() => resolve('keine Antwort'), 10_000);
      }),
  );
  assert.equal(socket, 'offen');

  // Exactly that origin: the same server under another name, and the embedded UI, are refused.
  await app.webdriver('POST', '/timeouts', { pageLoad: 2000 });
  for (const other of ['http://127.0.0.1:1420/', 'velmora://app/']) {
    await app.navigate(other).catch(() => {});
    assert.equal(await app.execute(() => location.href), `${ORIGIN}/`, other);
  }
  assert.equal((await app.invoke('get_current_version')).ok, true);
});

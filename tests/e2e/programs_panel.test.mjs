// The programs panel in the real program: the desktop actions come from the backend, and the one
// argument field reaches the started program unchanged (a stand-in `dolphin` on PATH records its
// arguments); with the field emptied the action that needs a path is refused.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';
import { until, untilEqual } from './lib/until.mjs';

let app;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velmora-programs-e2e-'));
  // One argument per line, written once the stand-in ran.
  writeFileSync(join(dir, 'dolphin'), `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >"${dir}/args.tmp"\nmv "${dir}/args.tmp" "${dir}/args"\n`);
  chmodSync(join(dir, 'dolphin'), 0o755);
  app = await launch({ env: { PATH: `${dir}:${process.env.PATH}` } });
  await app.waitForPage();
});
after(async () => {
  if (app) await app.quit();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function element(selector) {
  const el = await app.webdriver('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
const click = async (selector) => app.webdriver('POST', `/element/${await element(selector)}/click`, {});
const result = () => app.execute(() => document.querySelector('[data-testid="programs-result"]')?.textContent.trim() ?? null);

test('the typed argument reaches the program unchanged; an empty field sends none', async () => {
  await app.execute(() => document.querySelector('[aria-label="Werkzeug-Navigation"] [data-section="tools"]').click());
  await until('Reiter Programme', () => app.execute(() => Boolean(document.querySelector('[data-testid="drawer"] [data-tab="programs"]'))));
  await app.execute(() => document.querySelector('[data-testid="drawer"] [data-tab="programs"]').click());
  await untilEqual('zehn Aktionen', () => app.execute(() => document.querySelectorAll('[data-action]').length), 10);

  const field = await element('[data-testid="programs-argument"]');
  await app.webdriver('POST', `/element/${field}/value`, { text: '/tmp/ein Ordner ' });
  await click('[data-action="dolphin_path"]');
  await untilEqual('Ergebnis', result, '✅ dolphin gestartet');
  await until('Argumente des Programms', () => existsSync(join(dir, 'args')));
  assert.equal(readFileSync(join(dir, 'args'), 'utf8'), '/tmp/ein Ordner \n');

  // Backspaces, as a user empties the field (the field reads its value from input events).
  await app.webdriver('POST', `/element/${field}/value`, { text: '\uE003'.repeat('/tmp/ein Ordner '.length) });
  await untilEqual('leeres Feld', () => app.execute(() => document.querySelector('[data-testid="programs-argument"]').value), '');
  await click('[data-action="dolphin_path"]');
  await untilEqual('Ablehnung', result, '❌ Pfad-Argument fehlt');
});

// The activity panels in the real program: the monitor tab shows the `monitor` events a stand-in
// turn sends, as text; its exports land as files in the download folder, a second export of the
// same name under a new name; a data: download of our page lands too, a foreign link or a data:
// frame downloads nothing and the page stays. The agents tab keeps its "Nur aktive" choice across a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { withApp } from './lib/harness.mjs';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';

const monitor = (payload) => ({ type: 'event', event: 'monitor', payload });
const SCENARIO_EVENTS = [
  { type: 'api', summary: 'API-Aufruf opus', durationMs: 1234, details: { model: 'opus', tokens: 42 } },
  { type: 'tool', summary: 'Read: README.md', agentId: 'agent-7f3c9d21-aaaa', details: { file_path: '/p/README.md' } },
  { type: 'error', summary: 'Bash <img src=x onerror="window.__injected=1"> fehlgeschlagen', error: 'exit 1', details: { html: '<b>fett</b>' } },
];
const SCENARIO = {
  turn: [
    ...SCENARIO_EVENTS.map(monitor),
    { type: 'event', event: 'result', payload: { session_id: 'szenario', cost: 0, tokens: { input: 1, output: 1 }, model: 'opus', text: '' } },
    { type: 'event', event: 'all-stopped', payload: {} },
  ],
};

// Each rail click and tab click goes through the page, as a user's would.
async function openTab(app, section, tab) {
  await app.execute((s) => document.querySelector(`[aria-label="Werkzeug-Navigation"] [data-section="${s}"]`).click(), section);
  await until(`Reiter ${tab}`, () => app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab));
  await app.execute((t) => document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`).click(), tab);
}

// A WebDriver element click: a real click with a user gesture, as the export buttons get it.
async function clickElement(app, selector) {
  const el = await app.webdriver('POST', '/element', { using: 'css selector', value: selector });
  await app.webdriver('POST', `/element/${Object.values(el)[0]}/click`, {});
}

describe('monitor panel and its downloads', () => {
  let run;
  let app;
  let downloads;

  // The files of the download folder with their contents, once none of them is still empty (a
  // reserved name is created empty before the engine writes it).
  const downloaded = () => {
    if (!existsSync(downloads)) return {};
    const files = {};
    for (const name of readdirSync(downloads).sort()) files[name] = readFileSync(join(downloads, name), 'utf8');
    return files;
  };
  const filesNamed = async (names) =>
    until(`Dateien ${names.join(', ')}`, () => {
      const files = downloaded();
      const ready = names.every((n) => files[n]) && Object.values(files).every((c) => c.length > 0);
      return ready ? files : null;
    });

  before(async () => {
    downloads = join(mkdtempSync(join(tmpdir(), 'velmora-e2e-dl-')), 'Downloads');
    run = await launchWithStandIn({ scenario: SCENARIO, env: { VELMORA_TEST_DOWNLOAD_DIR: downloads } });
    ({ app } = run);
  });

  after(async () => {
    await run?.quit();
    if (downloads) rmSync(join(downloads, '..'), { recursive: true, force: true });
  });

  test('the forwarded monitor events of a turn are listed in order, as text, with details', async () => {
    await openTab(app, 'activity', 'monitor');
    await until('leerer Monitor', () => app.execute(() => Boolean(document.querySelector('[data-testid="monitor-empty"]'))));
    const sent = await app.invoke('send_message', { message: 'Monitor bitte' });
    assert.equal(sent.ok, true, JSON.stringify(sent));

    const rowsOf = () =>
      app.execute(() =>
        [...document.querySelectorAll('[data-testid="monitor-row"]')].map((r) => ({
          type: r.dataset.type,
          text: r.querySelector('.summary').textContent,
          error: r.classList.contains('error'),
          duration: r.querySelector('.duration')?.textContent ?? null,
        })),
      );
    await untilEqual('drei Monitor-Zeilen', rowsOf, [
      { type: 'api', text: 'API-Aufruf opus', error: false, duration: '[1234ms]' },
      { type: 'tool', text: 'Read: README.md', error: false, duration: null },
      { type: 'error', text: SCENARIO_EVENTS[2].summary, error: true, duration: null },
    ]);
    assert.equal(await app.execute(() => document.querySelector('[data-testid="monitor-total"]').textContent), '3');
    assert.deepEqual(
      await app.execute(() => ({ images: document.querySelectorAll('[data-testid="monitor-list"] img').length, injected: window.__injected ?? null })),
      { images: 0, injected: null },
    );

    await app.execute(() => document.querySelectorAll('[data-testid="monitor-row"]')[2].click());
    const details = await until('Details des Fehlers', () =>
      app.execute(() => {
        const d = document.querySelector('[data-testid="monitor-details"]');
        return d && { text: d.textContent, json: d.querySelector('[data-testid="monitor-details-json"]').textContent, bold: d.querySelectorAll('b').length };
      }),
    );
    assert.match(details.text, /Fehler:\s*exit 1/);
    assert.deepEqual(JSON.parse(details.json), { html: '<b>fett</b>' });
    assert.equal(details.bold, 0);
  });

  test('two JSON exports land under two names, a text export beside them, the page stays', async () => {
    await until('Monitor-Zeilen', () => app.execute(() => document.querySelectorAll('[data-testid="monitor-row"]').length === 3));
    await clickElement(app, '[data-testid="monitor-export-json"]');
    await filesNamed(['monitor-log.json']);
    await clickElement(app, '[data-testid="monitor-export-json"]');
    await clickElement(app, '[data-testid="monitor-export-txt"]');
    const files = await filesNamed(['monitor-log.json', 'monitor-log (1).json', 'monitor-log.txt']);
    assert.deepEqual(Object.keys(files), ['monitor-log (1).json', 'monitor-log.json', 'monitor-log.txt']);

    for (const name of ['monitor-log.json', 'monitor-log (1).json']) {
      const log = JSON.parse(files[name]);
      assert.equal(log.filter, 'all', name);
      assert.deepEqual(log.stats, { totalEvents: 3, apiCalls: 1, errors: 1, avgLatencyMs: 1234 }, name);
      assert.deepEqual(log.events.map((e) => [e.type, e.summary]), SCENARIO_EVENTS.map((e) => [e.type, e.summary]), name);
      assert.match(log.exportedAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/, name);
    }
    const text = files['monitor-log.txt'].split('\n');
    assert.deepEqual(text.slice(0, 3), ['Velmora Monitor Log', text[1], 'Events: 3']);
    assert.match(text[5], /API\s+API-Aufruf opus \[1234ms\]$/);

    const page = await app.execute(() => location.href);
    assert.match(page, /^velmora:\/\/app\//);
    await app.waitForLine(/^📥 Download gespeichert: .*monitor-log \(1\)\.json$/);
  });

  test('a data: file of our page downloads; a foreign link or a data: frame downloads nothing and leaves the page', async () => {
    const before = Object.keys(downloaded());
    await app.execute(() => {
      const frame = document.createElement('iframe');
      frame.src = 'data:text/plain,Rahmen';
      frame.dataset.testid = 'data-frame';
      document.body.appendChild(frame);
    });
    await app.execute(() => {
      const a = document.createElement('a');
      a.href = 'https://example.org/fremd.json';
      a.download = 'fremd.json';
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    await app.execute(() => {
      const a = document.createElement('a');
      a.href = 'data:text/plain;charset=utf-8,Hallo%20aus%20data';
      a.download = 'notiz.txt';
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    const files = await filesNamed([...before, 'notiz.txt']);
    await app.execute(() => document.querySelector('[data-testid="data-frame"]').remove());
    assert.equal(files['notiz.txt'], 'Hallo aus data');
    assert.deepEqual(Object.keys(files).sort(), [...before, 'notiz.txt'].sort());
    assert.match(await app.execute(() => location.href), /^velmora:\/\/app\//);
    assert.equal(await app.execute(() => Boolean(document.querySelector('[data-testid="monitor-panel"]'))), true);
  });
});

// True once a file of the engine's stored website data holds `key` (its local storage writes a
// moment after the page set it, and a program that quits sooner loses it).
function storedOnDisk(dir, key) {
  if (!existsSync(dir)) return false;
  const needles = [Buffer.from(key, 'utf8'), Buffer.from(key, 'utf16le')];
  return readdirSync(dir, { recursive: true, withFileTypes: true }).some((entry) => {
    if (!entry.isFile()) return false;
    try {
      const bytes = readFileSync(join(entry.parentPath, entry.name));
      return needles.some((n) => bytes.includes(n));
    } catch {
      return false;  // replaced meanwhile
    }
  });
}

describe('agent panel filter across a restart', () => {
  test('"Nur aktive" set in one run is set in the next', async () => {
    const profile = mkdtempSync(join(tmpdir(), 'velmora-e2e-agents-'));
    const env = { XDG_DATA_HOME: join(profile, 'data'), XDG_CACHE_HOME: join(profile, 'cache') };
    const webData = join(profile, 'data', 'de.velmora.app', 'webview');
    const onlyActive = (app) =>
      app.execute(() => {
        const box = document.querySelector('[data-testid="agent-only-active"]');
        return box ? box.checked : null;
      });
    try {
      await withApp({ env }, async (app) => {
        await app.waitForPage();
        await openTab(app, 'tools', 'agents');
        await untilEqual('Filter aus beim ersten Start', () => onlyActive(app), false);
        await clickElement(app, '[data-testid="agent-only-active"]');
        await untilEqual('Filter an und gespeichert', () =>
          app.execute(() => [document.querySelector('[data-testid="agent-only-active"]').checked, localStorage.getItem('agentFilter_onlyActive')]),
          [true, 'true'],
        );
        await until('Filter auf der Platte', () => storedOnDisk(webData, 'agentFilter_onlyActive'));
      });
      await withApp({ env }, async (app) => {
        await app.waitForPage();
        await openTab(app, 'tools', 'agents');
        await untilEqual('Filter nach dem Neustart an', () => onlyActive(app), true);
      });
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  });
});

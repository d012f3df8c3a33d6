// The update dialog in the real program against a local HTTPS registry (test CA made by openssl):
// the main window's silent check offers the newer build, the download shows a growing progress bar
// and ends at the install question, and an install whose move fails across file systems shows the
// waiting view in every window before the offer comes back with the error; a successful install
// restarts into the new build, which inherits no descriptor but 0-2 and no web engine process.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';
import { until } from './lib/until.mjs';

const REGISTRY_SERVER = new URL('../update/registry_server/registry_server.mjs', import.meta.url).pathname;
const FOLDER = '/api/packages/e2e-owner/generic/velmora/latest/';
const SIZE = 2 * 1024 * 1024;

function openssl(...args) {
  const r = spawnSync('openssl', args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`openssl ${args[0]}: ${r.stderr}`);
}

/** The test CA and a certificate for 127.0.0.1 signed by it. */
function makeCertificates(dir) {
  const curve = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  writeFileSync(join(dir, 'server.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('req', '-x509', ...curve, '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'), '-days', '2',
    '-subj', '/CN=Update E2E CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...curve, '-keyout', join(dir, 'server.key'), '-out', join(dir, 'server.csr'), '-subj', '/CN=localhost');
  openssl('x509', '-req', '-in', join(dir, 'server.csr'), '-CA', join(dir, 'ca.pem'), '-CAkey', join(dir, 'ca.key'),
    '-CAcreateserial', '-out', join(dir, 'server.pem'), '-days', '2', '-extfile', join(dir, 'server.ext'));
}

/** Starts the registry; resolves with the process and its port. It ends when its stdin closes. */
async function startRegistry(dir) {
  const server = spawn('node', [REGISTRY_SERVER, join(dir, 'server.pem'), join(dir, 'server.key'),
    join(dir, 'routes.json'), join(dir, 'requests.log')], { stdio: ['pipe', 'pipe', 'inherit'] });
  let seen = '';
  server.stdout.on('data', (d) => (seen += d));
  const port = await until('Registry lauscht', () => Number(/^port (\d+)\n/.exec(seen)?.[1]), 20_000, 50);
  return { server, port };
}

/**
 * Serves `build` as the next release (its manifest with `extra` fields, the file in `pieces`) from a
 * fresh registry over `dir`'s certificates; resolves as startRegistry does.
 */
function serveRelease(dir, build, { pieces, ...extra }) {
  writeFileSync(join(dir, 'routes.json'), JSON.stringify({
    [`${FOLDER}update.json`]: {
      body: JSON.stringify({
        version: '20991231-2359', filename: 'velmora-next', sha256: createHash('sha256').update(build).digest('hex'), ...extra,
      }),
    },
    [`${FOLDER}velmora-next`]: { bodyHex: build.toString('hex'), pieces },
  }));
  writeFileSync(join(dir, 'requests.log'), '');
  return startRegistry(dir);
}

/** The program's environment for the registry on `port`, installing over `appImage`. */
function registryEnv(dir, port, appImage) {
  return {
    VELMORA_UPDATE_REGISTRY: `https://127.0.0.1:${port}`,
    VELMORA_UPDATE_OWNER: 'e2e-owner',
    VELMORA_UPDATE_TOKEN: 'e2e-token',
    VELMORA_TEST_CA_FILE: join(dir, 'ca.pem'),
    APPIMAGE: appImage,
    VELMORA_NIX_WRAPPER: undefined,
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
  };
}

function stopRegistry(registry) {
  if (!registry) return;
  registry.server.stdin.end();
  registry.server.kill();
}

// Page side: what the update dialog of this window shows (view, progress text, bar width, error).
function dialogState() {
  const dialog = document.querySelector('[role="dialog"][data-update-view]');
  if (!dialog) return null;
  const fill = dialog.querySelector('[data-testid="update-progress-bar"] > *');
  return {
    view: dialog.dataset.updateView,
    title: dialog.querySelector('h2')?.textContent,
    versions: dialog.querySelector('[data-testid="update-versions"]')?.textContent ?? null,
    notes: dialog.querySelector('[data-testid="update-notes"]')?.innerHTML.replace(/<!---->/g, '') ?? null,
    progress: dialog.querySelector('[data-testid="update-progress-text"]')?.textContent ?? null,
    width: fill ? fill.style.width : null,
    error: dialog.querySelector('[data-testid="update-error"]')?.textContent ?? null,
  };
}

// Page side: records every distinct state of the dialog from now on in window.__updateStates.
function recordDialog(state) {
  const seen = (window.__updateStates = []);
  let last = '';
  const note = () => {
    const now = JSON.stringify(state());
    if (now !== last) seen.push(JSON.parse((last = now)));
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  note();
}

// The page's script policy allows no eval, so the state reader travels inside the script's source.
const recordIn = (app) => app.execute(`(${recordDialog})(${dialogState}); return true;`);

function clickButton(label) {
  const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === label);
  if (!button) return false;
  button.click();
  return true;
}

// The offer comes, the user takes it and confirms the install.
async function acceptOfferedUpdate(app) {
  await until('Update-Angebot', async () => (await app.execute(dialogState))?.view === 'available', 20_000);
  assert.equal(await app.execute(clickButton, 'Jetzt aktualisieren'), true);
  await until('Installationsfrage', async () => (await app.execute(dialogState))?.view === 'confirmation', 30_000);
  assert.equal(await app.execute(clickButton, 'Jetzt installieren'), true);
}

describe('update dialog', () => {
  let dir;
  let installDir;
  let registry;
  let app;
  let build;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velmora-update-e2e-'));
    // The installed program lives on another file system than the cache, so the final move fails.
    installDir = mkdtempSync('/dev/shm/velmora-update-e2e-');
    writeFileSync(join(installDir, 'Velmora.AppImage'), 'old build');
    makeCertificates(dir);

    // An ELF file padded to 2 MiB: only its first bytes are examined before the move.
    build = Buffer.alloc(SIZE);
    readFileSync('/bin/true').copy(build);
    registry = await serveRelease(dir, build, { pieces: 16, notes: 'Schneller Start\n<b>Neu</b>', size: SIZE });
    app = await launch({ env: registryEnv(dir, registry.port, join(installDir, 'Velmora.AppImage')) });
    await app.waitForPage();
  });

  after(async () => {
    await app?.quit();
    stopRegistry(registry);
    for (const d of [dir, installDir]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test('silent offer, download with a progress bar, a failed install back to the offer in every window', async () => {
    const [mainHandle] = await app.windowHandles();
    const offer = await until('Update-Angebot der stillen Prüfung', async () => {
      const s = await app.execute(dialogState);
      return s?.view === 'available' ? s : null;
    }, 20_000);
    assert.equal(offer.title, 'Update verfuegbar');
    assert.equal(offer.versions, `v${process.env.VELMORA_EXPECTED_VERSION} → v20991231-2359`);
    assert.equal(offer.notes, 'Schneller Start<br>&lt;b&gt;Neu&lt;/b&gt;');

    await recordIn(app);
    assert.equal(await app.execute(clickButton, 'Jetzt aktualisieren'), true);
    await until('Installationsfrage', async () => (await app.execute(dialogState))?.view === 'confirmation', 30_000);

    const states = await app.execute(() => window.__updateStates);
    const progress = states.filter((s) => s.progress !== null);
    const between = progress.filter((s) => /^\d+\.\d (KB|MB) \/ 2\.0 MB \((\d+)%\)$/.test(s.progress)
      && !['0%', '100%'].includes(s.width));
    assert.ok(between.length >= 2, `growing bar: ${JSON.stringify(progress.map((s) => s.progress))}`);
    assert.equal(progress.at(-1).progress, '2.0 MB / 2.0 MB (100%)');
    assert.equal(progress.at(-1).width, '100%');
    const percents = between.map((s) => parseFloat(s.width));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the bar only grows');

    const line = await app.waitForLine(/Update heruntergeladen \+ verifiziert: /);
    const path = line.slice(line.indexOf('verifiziert: ') + 'verifiziert: '.length).trim();
    assert.ok(readFileSync(path).equals(build));
    assert.equal(statSync(path).mode & 0o777, 0o755);
    const requests = readFileSync(join(dir, 'requests.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(requests.map((r) => r.path), [`${FOLDER}update.json`, `${FOLDER}velmora-next`]);
    const basic = `Basic ${Buffer.from('e2e-owner:e2e-token').toString('base64')}`;
    assert.ok(requests.every((r) => r.authorization === basic));

    // A second window: it makes no check of its own, yet shows the install's waiting view.
    assert.equal((await app.invoke('chat_window_open')).ok, true);
    const chatHandle = await until('Chat-Fenster', async () => {
      for (const handle of await app.windowHandles()) {
        await app.switchToWindow(handle);
        const url = await app.url().catch(() => '');
        if (url && new URL(url).pathname === '/chat-window') return handle;
      }
      return null;
    });
    await until('Chat-Seite geladen', () => app.execute(() => document.readyState === 'complete'));
    await recordIn(app);
    await new Promise((r) => setTimeout(r, 3500));
    assert.equal(await app.execute(dialogState), null, 'no offer in the chat window');

    await app.switchToWindow(mainHandle);
    assert.equal(await app.execute(clickButton, 'Jetzt installieren'), true);
    const failed = await until('Angebot mit Fehler nach dem Warten', async () => {
      const s = await app.execute(dialogState);
      return s?.view === 'available' && s.error ? s : null;
    }, 30_000);
    assert.match(failed.error, /^Update-Installation fehlgeschlagen \(AppImage\): .+ — Backup wiederhergestellt\.$/);
    const views = (await app.execute(() => window.__updateStates)).map((s) => s?.view);
    assert.ok(views.includes('preparing'), `views: ${JSON.stringify(views)}`);
    assert.equal(readFileSync(join(installDir, 'Velmora.AppImage'), 'utf8'), 'old build');

    await app.switchToWindow(chatHandle);
    const chatViews = (await app.execute(() => window.__updateStates)).map((s) => s?.view ?? null);
    assert.deepEqual([...new Set(chatViews)], [null, 'preparing']);
  });
});

describe('restart into the installed build', () => {
  let dir;
  let registry;
  let app;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velmora-restart-e2e-'));
    makeCertificates(dir);
    writeFileSync(join(dir, 'Velmora.AppImage'), 'old build');
    const build = readFileSync(process.env.VELMORA_RESTART_PROBE);
    registry = await serveRelease(dir, build, { pieces: 4 });
    app = await launch({
      env: { ...registryEnv(dir, registry.port, join(dir, 'Velmora.AppImage')), RESTART_WITNESS_REPORT: join(dir, 'report.txt') },
    });
    await app.waitForPage();
  });

  after(async () => {
    await app?.quit();
    stopRegistry(registry);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the new build starts in place with nothing of the old one left over', async () => {
    await acceptOfferedUpdate(app);

    const report = await until('Bericht des neuen Builds', () => {
      try {
        const text = readFileSync(join(dir, 'report.txt'), 'utf8');
        return text.endsWith('end\n') ? text : null;
      } catch {
        return null;
      }
    }, 30_000);
    assert.ok(readFileSync(join(dir, 'Velmora.AppImage')).equals(readFileSync(process.env.VELMORA_RESTART_PROBE)));
    const lines = report.trim().split('\n');
    const fds = lines.filter((l) => l.startsWith('fd ')).map((l) => Number(l.split(' ')[1]));
    assert.deepEqual(fds.sort((a, b) => a - b), [0, 1, 2], report);
    const children = lines.filter((l) => l.startsWith('child '));
    assert.deepEqual(children.filter((l) => / Z |WebKit|bwrap|xdg-dbus-proxy/.test(l)), [], report);
  });
});

describe('a restart whose new build cannot start', () => {
  let dir;
  let registry;
  let app;
  // The ELF head of a program for this machine over garbage: every check before the install passes,
  // the exec itself fails.
  const broken = Buffer.concat([readFileSync('/bin/true').subarray(0, 20), Buffer.alloc(4076, 0x5a)]);

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velmora-restart-failure-e2e-'));
    makeCertificates(dir);
    writeFileSync(join(dir, 'Velmora.AppImage'), 'old build');
    registry = await serveRelease(dir, broken, { pieces: 1 });
    app = await launch({ env: registryEnv(dir, registry.port, join(dir, 'Velmora.AppImage')) });
    await app.waitForPage();
  });

  after(async () => {
    await app?.quit();
    stopRegistry(registry);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('the old build starts again in the same process and its page shows why, once', async () => {
    const pid = app.programPid();
    await acceptOfferedUpdate(app);

    const cause = 'Exec format error (os error 8)';
    await app.waitForLine(new RegExp(`Neustart fehlgeschlagen: .*${cause.replace(/[()]/g, '\\$&')}`), 30_000);
    await app.reattach();
    await app.waitForPage(30_000);
    assert.equal(app.programPid(), pid, 'the same process runs the old build again');

    const shown = await until('Hinweis auf den gescheiterten Neustart', async () => {
      const s = await app.execute(dialogState);
      return s?.view === 'restartFailed' ? s : null;
    }, 20_000);
    const target = join(dir, 'Velmora.AppImage');
    assert.equal(shown.title, 'Neustart fehlgeschlagen');
    const text = await app.execute(() => document.querySelector('[data-testid="update-restart-failure"]')?.textContent);
    assert.equal(text, `Neustart fehlgeschlagen: ${target}: ${cause} — das Update ist installiert und wird beim `
      + 'nächsten Start aktiv; die bisherige Version läuft weiter.');
    // Consumed at the start: neither the environment of the program's children nor a second ask has it.
    for (const p of app.processTree()) {
      let environ = '';
      try {
        environ = readFileSync(`/proc/${p.pid}/environ`, 'utf8');
      } catch {
        continue;
      }
      if (p.pid !== pid) assert.ok(!environ.includes('VELMORA_RESTART_FAILED='), `${p.name} inherited the failure`);
    }
    assert.deepEqual(await app.invoke('take_restart_failure'), { ok: true, value: null });
    assert.ok(readFileSync(target).equals(broken), 'the new build stays installed');
  });
});

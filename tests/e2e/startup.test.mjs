// Start-up, lock file, exit and global hotkey of the real program under Xvfb: the order of the
// start-up lines, the fatal and the non-fatal failures, two instances sharing one lock file and one
// display, planted entries at the lock path, and rules kept across a restart. (The permission rule
// is tested in tests/app: a WebDriver session answers media requests itself, before any handler.)
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, startXvfb } from './lib/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const START = /^🤖 Velmora gestartet$/;
const DB = /^📦 Datenbank: /;
const RULES = /^🛡️ \d+ permanente Permissions geladen$/;
const MEMORY = /^🧠 Initialisiere Gedächtnis-System\.\.\.$/;
const TRAY = /^🔲 Tray-Icon eingerichtet$/;
const LOCK_CREATED = /^🔒 Lock-Datei erstellt: (.+) \(PID (\d+)\)$/;
const HOTKEY = /^⌨️ Global Hotkey registriert: Super\+C$/;
const PERMISSION_HANDLER = /^🎤 WebKit Permission-Handler registriert$/;
const EXIT_LINE = '🔒 Lock-Datei aufgeräumt, App beendet. Bridge-Daemon läuft weiter.';
const SECOND_INSTANCE = /^⚠️ Lock-Datei existiert und Prozess (.+) lebt noch — möglicherweise zweite Instanz!$/;
const LOCK_FAILED = /^⚠️ Lock-Datei konnte nicht erstellt werden: (.+) — App läuft trotzdem weiter$/;

// A display of our own, shared by several programs and by xdotool.
async function startDisplay() {
  const { xvfb, display } = await startXvfb();
  return { display, stop: () => xvfb.kill('SIGTERM') };
}

// The window of a dialog titled `title` on `display`, once it is shown (bounded), or null.
async function findDialog(display, title, isRunning, timeoutMs = 20_000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end && isRunning(); ) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
    const id = r.stdout.trim().split('\n').filter(Boolean)[0];
    if (id) return id;
    await new Promise((res) => setTimeout(res, 100));
  }
  return null;
}

// Answers a shown dialog with Enter, as a user would.
function confirmDialog(display, id) {
  const env = { ...process.env, DISPLAY: display };
  spawnSync('xdotool', ['windowfocus', '--sync', id], { env });
  spawnSync('xdotool', ['key', '--clearmodifiers', 'Return'], { env });
}

// The program's state while its dialog is up: its child processes and its visible windows.
function lookWhileShown(display, pid) {
  const children = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (text) children.push(...text.split(/\s+/));
  }
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
  return { children, windows: r.stdout.trim().split('\n').filter(Boolean) };
}

// Processes whose environment holds `entry` (as NAME=value).
function processesWithEnv(entry) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(entry)) found.push(name);
    } catch {}
  }
  return found;
}

// Runs the program without WebDriver (its normal start window) until it ends by itself. With
// `dialog` (a window title) the dialog of that title is awaited and confirmed; `dialogShown` says
// whether it came, and `whileShown` what ran beside it (lookWhileShown).
async function runUntilExit(env, timeoutMs = 30_000, dialog = null) {
  const clean = { ...process.env };
  for (const k of Object.keys(clean)) if (k.startsWith('VELMORA_') || k.startsWith('CLAUDE_MYSQL_')) delete clean[k];
  const child = spawn(process.env.VELMORA_BIN, [], { env: { ...clean, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  let running = true;
  const exited = new Promise((r) =>
    child.on('exit', (c, signal) => {
      running = false;
      r(signal ? signal : c);
    }),
  );
  let dialogShown = false;
  let whileShown = null;
  if (dialog) {
    const id = await findDialog(env.DISPLAY, dialog, () => running);
    if (id) {
      dialogShown = true;
      whileShown = { ...lookWhileShown(env.DISPLAY, child.pid), dialog: id };
      confirmDialog(env.DISPLAY, id);
    }
  }
  const code = await exited;
  clearTimeout(timer);
  return { code, dialogShown, whileShown, stdout: stdout.split('\n'), stderr: stderr.split('\n') };
}

function indexOfLine(lines, regex) {
  return lines.findIndex((l) => regex.test(l));
}

// Closes the program's only window, which ends it, and waits for its final line.
async function closeAndWaitForExit(app) {
  await app.webdriver('DELETE', '/window').catch(() => {});
  await app.waitForLine(new RegExp(`^${EXIT_LINE.replace(/[.]/g, '\\.')}$`));
}

async function listenForHotkeyEvents(app) {
  await app.execute(() => {
    window.__focusEvents = [];
    return window.__VELMORA__.event.listen('focus-chat-input', (e) => window.__focusEvents.push(e.payload)).then(() => true);
  });
}

describe('start-up sequence', () => {
  test('a normal start prints its lines in order; a missing bridge script is only logged; closing removes the lock file', async () => {
    // The harness points the bridge script at a path that does not exist.
    const app = await launch();
    try {
      await app.waitForPage();
      await app.waitForLine(PERMISSION_HANDLER);
      await app.waitForLine(/^⚠️ Bridge-Start beim App-Start fehlgeschlagen: .* \(wird bei erster Nachricht erneut versucht\)$/);
      const lines = app.lines;
      const at = (re) => {
        const i = indexOfLine(lines, re);
        assert.ok(i >= 0, `Zeile ${re} fehlt:\n${lines.join('\n')}`);
        return i;
      };
      assert.match(lines[at(RULES)], /^🛡️ 0 permanente/);
      const order = [at(START), at(DB), at(RULES), Math.min(at(MEMORY), at(TRAY)), Math.max(at(MEMORY), at(TRAY)),
        at(LOCK_CREATED), at(HOTKEY), at(PERMISSION_HANDLER), at(/^⚠️ Bridge-Start beim App-Start/)];
      assert.deepEqual([...order].sort((a, b) => a - b), order, lines.join('\n'));
      assert.ok(lines[at(DB)].includes(JSON.stringify(join(app.dataDir, 'velmora.db'))), lines[at(DB)]);

      const [, lockPath, pid] = lines[at(LOCK_CREATED)].match(LOCK_CREATED);
      assert.equal(lockPath, app.paths.lockFile);
      assert.equal(readFileSync(app.paths.lockFile, 'utf8'), pid);

      // The start went on after the bridge failure: commands answer.
      const version = await app.invoke('get_current_version');
      assert.equal(version.ok, true, JSON.stringify(version));

      await closeAndWaitForExit(app);
      assert.ok(app.lines.includes(`🔓 Lock-Datei entfernt: ${app.paths.lockFile}`), app.lines.join('\n'));
      assert.ok(
        app.lines.indexOf(`🔓 Lock-Datei entfernt: ${app.paths.lockFile}`) < app.lines.indexOf(EXIT_LINE),
        'removal before the final line',
      );
      assert.equal(existsSync(app.paths.lockFile), false);
    } finally {
      await app.quit();
    }
  });

  describe('fatal failures end the start with exit status 1', () => {
    let display;
    let tmp;
    before(async () => {
      display = await startDisplay();
      tmp = mkdtempSync(join(tmpdir(), 'velmora-startup-'));
    });
    after(() => {
      display.stop();
      rmSync(tmp, { recursive: true, force: true });
    });

    const cases = [
      {
        name: 'a file where the data directory belongs',
        plant: (data) => writeFileSync(join(data, 'de.velmora.app'), 'not a directory'),
        cause: 'Die Datei lässt sich nicht öffnen',
      },
      {
        name: 'a database file that is no database',
        plant: (data) => {
          mkdirSync(join(data, 'de.velmora.app'));
          writeFileSync(join(data, 'de.velmora.app', 'velmora.db'), Buffer.alloc(4096, 0x5a));
        },
        cause: 'Die Datei ist keine SQLite-Datenbank.',
      },
    ];
    for (const [i, c] of cases.entries()) {
      test(c.name, async () => {
        const root = join(tmp, String(i));
        const data = join(root, 'data');
        for (const d of [join(root, 'home'), data, join(root, 'cache')]) mkdirSync(d, { recursive: true });
        c.plant(data);
        const db = join(data, 'de.velmora.app', 'velmora.db');
        const before = existsSync(db) ? readFileSync(db) : null;
        const run = await runUntilExit(
          {
            DISPLAY: display.display,
            HOME: join(root, 'home'),
            XDG_DATA_HOME: data,
            XDG_CACHE_HOME: join(root, 'cache'),
          },
          30_000,
          'Velmora – Datenbank nicht nutzbar',
        );
        const all = [...run.stdout, ...run.stderr].join('\n');
        assert.equal(run.code, 1, all);
        // The user was told in a dialog, in German, which file and why; the file is as it was.
        assert.equal(run.dialogShown, true, all);
        assert.ok(all.includes(`Die Datenbank ${db} kann nicht verwendet werden.`), all);
        assert.ok(all.includes(c.cause), all);
        if (before) assert.deepEqual(readFileSync(db), before);
        for (const side of ['-wal', '-shm', '-journal']) assert.equal(existsSync(db + side), false, side);
        assert.ok(run.stdout.some((l) => START.test(l)), all);
        assert.ok(run.stdout.some((l) => DB.test(l)), all);
        assert.ok(run.stderr.some((l) => l.startsWith('Datenbank konnte nicht geöffnet werden')), all);
        // Nothing of the later steps ran, and no exit handling took place.
        for (const re of [RULES, TRAY, LOCK_CREATED, HOTKEY, PERMISSION_HANDLER]) assert.equal(indexOfLine(run.stdout, re), -1, all);
        assert.ok(!all.includes(EXIT_LINE), all);
        // The dialog was all there was: no main window behind it, no child program (web engine,
        // bridge daemon) beside it, and none left running after it.
        assert.deepEqual(run.whileShown.windows, [run.whileShown.dialog], all);
        assert.deepEqual(run.whileShown.children, [], all);
        assert.deepEqual(processesWithEnv(`HOME=${join(root, 'home')}`), [], all);
      });
    }
  });
});

describe('two instances on one display and one lock file', () => {
  let display;
  let first;
  let second;
  before(async () => {
    display = await startDisplay();
  });
  after(async () => {
    if (second) await second.quit();
    if (first) await first.quit();
    display.stop();
  });

  test('the second warns and runs; only the first holds Super+C; each exit says goodbye', async () => {
    first = await launch({ env: { DISPLAY: display.display } });
    await first.waitForPage();
    await first.waitForLine(PERMISSION_HANDLER);
    const firstPid = first.lines.find((l) => LOCK_CREATED.test(l)).match(LOCK_CREATED)[2];

    second = await launch({ env: { DISPLAY: display.display, VELMORA_TEST_LOCK_FILE: first.paths.lockFile } });
    await second.waitForPage();
    // The refused grab is silent: the line comes all the same and the program keeps running.
    await second.waitForLine(PERMISSION_HANDLER);
    const warning = await second.waitForLine(SECOND_INSTANCE);
    assert.equal(warning.match(SECOND_INSTANCE)[1], firstPid);
    assert.ok(second.lines.some((l) => HOTKEY.test(l)));
    const secondPid = second.lines.find((l) => LOCK_CREATED.test(l)).match(LOCK_CREATED)[2];
    assert.notEqual(secondPid, firstPid);
    assert.equal(readFileSync(first.paths.lockFile, 'utf8'), secondPid);
    assert.equal(first.lines.some((l) => SECOND_INSTANCE.test(l)), false);

    // One real key press (held long enough to auto-repeat) reaches the holder of the grab once.
    await listenForHotkeyEvents(first);
    await listenForHotkeyEvents(second);
    const env = { ...process.env, DISPLAY: display.display };
    assert.equal(spawnSync('xdotool', ['keydown', 'super+c'], { env }).status, 0);
    await sleep(900);
    assert.equal(spawnSync('xdotool', ['keyup', 'super+c'], { env }).status, 0);
    let got = [];
    for (let i = 0; i < 50 && got.length === 0; i++) {
      got = await first.execute(() => window.__focusEvents);
      if (got.length === 0) await sleep(100);
    }
    await sleep(500);  // a second event would arrive by now
    assert.deepEqual(await first.execute(() => window.__focusEvents), [null]);
    assert.deepEqual(await second.execute(() => window.__focusEvents), []);
    assert.equal((await second.invoke('get_current_version')).ok, true);

    // The second ends first and removes the file that holds its id; the first's exit finds none.
    await closeAndWaitForExit(second);
    assert.ok(second.lines.includes(`🔓 Lock-Datei entfernt: ${first.paths.lockFile}`));
    assert.equal(existsSync(first.paths.lockFile), false);
    await closeAndWaitForExit(first);
    assert.equal(first.lines.some((l) => l.startsWith('🔓 Lock-Datei entfernt')), false);
    assert.equal(first.lines.some((l) => l.startsWith('⚠️ Lock-Datei konnte nicht entfernt werden')), false);
  });
});

describe('entries planted at the lock path', () => {
  let tmp;
  before(() => {
    tmp = mkdtempSync(join(tmpdir(), 'velmora-lockpath-'));
  });
  after(() => rmSync(tmp, { recursive: true, force: true }));

  const cases = [
    {
      name: 'a symbolic link to a file naming a live process: not followed, not written',
      plant: (path) => {
        writeFileSync(join(tmp, 'victim'), String(process.pid));
        symlinkSync(join(tmp, 'victim'), path);
      },
      failure: 'Too many levels of symbolic links (os error 40)',
      check: () => assert.equal(readFileSync(join(tmp, 'victim'), 'utf8'), String(process.pid)),
    },
    {
      name: 'a FIFO: the start does not block',
      plant: (path) => assert.equal(spawnSync('mkfifo', [path]).status, 0),
      failure: 'No such device or address (os error 6)',
    },
    {
      name: 'a stale id of an ended process: replaced without a word',
      plant: (path) => {
        const ended = spawnSync('sh', ['-c', 'echo $$']).stdout.toString().trim();
        writeFileSync(path, `${ended}\n`);
      },
      failure: null,
    },
  ];
  for (const [i, c] of cases.entries()) {
    test(c.name, async () => {
      const path = join(tmp, `velmora-${i}.lock`);
      c.plant(path);
      const app = await launch({ env: { VELMORA_TEST_LOCK_FILE: path } });
      try {
        await app.waitForPage();
        await app.waitForLine(PERMISSION_HANDLER);
        assert.equal(app.lines.some((l) => SECOND_INSTANCE.test(l)), false, app.lines.join('\n'));
        if (c.failure) {
          const line = app.lines.find((l) => LOCK_FAILED.test(l));
          assert.ok(line, app.lines.join('\n'));
          assert.equal(line.match(LOCK_FAILED)[1], c.failure);
          assert.equal(app.lines.some((l) => LOCK_CREATED.test(l)), false);
        } else {
          const pid = app.lines.find((l) => LOCK_CREATED.test(l)).match(LOCK_CREATED)[2];
          assert.equal(readFileSync(path, 'utf8'), pid);
        }
        if (c.check) c.check();
        assert.equal((await app.invoke('get_current_version')).ok, true);
        await closeAndWaitForExit(app);
      } finally {
        await app.quit();
      }
    });
  }
});

describe('stored permission rules', () => {
  let tmp;
  before(() => {
    tmp = mkdtempSync(join(tmpdir(), 'velmora-rules-'));
    for (const d of ['home', 'data', 'cache']) mkdirSync(join(tmp, d));
  });
  after(() => rmSync(tmp, { recursive: true, force: true }));

  test('a permanent rule survives a restart, a session rule does not', async () => {
    const env = { HOME: join(tmp, 'home'), XDG_DATA_HOME: join(tmp, 'data'), XDG_CACHE_HOME: join(tmp, 'cache') };
    const first = await launch({ env });
    try {
      await first.waitForPage();
      await first.waitForLine(/^🛡️ 0 permanente Permissions geladen$/);
      for (const [pattern, permissionType] of [['npm test', 'permanent'], ['rm -rf build', 'session']]) {
        const r = await first.invoke('add_permission', { pattern, tool: 'Bash', permissionType, action: 'allow' });
        assert.equal(r.ok, true, JSON.stringify(r));
      }
      await closeAndWaitForExit(first);
    } finally {
      await first.quit();
    }

    const second = await launch({ env });
    try {
      await second.waitForPage();
      await second.waitForLine(/^🛡️ 1 permanente Permissions geladen$/);
      const rules = await second.invoke('get_permissions');
      assert.equal(rules.ok, true, JSON.stringify(rules));
      assert.deepEqual(
        rules.value.map((p) => [p.pattern, p.tool, p.permission_type, p.action]),
        [['npm test', 'Bash', 'Permanent', 'Allow']],
      );
    } finally {
      await second.quit();
    }
  });
});

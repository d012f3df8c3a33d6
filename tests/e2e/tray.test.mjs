// The tray icon of the real program on a private session bus, with a panel of the test's own
// (tray_watcher: the StatusNotifier watcher and host): the item registers, also again when a
// watcher appears later; its tooltip, icon and menu are what a panel shows; Activate (a left
// click) shows and focuses the hidden main window, SecondaryActivate does not, ContextMenu with a
// position shows the same menu there; the menu's "quit" ends the program through its exit
// handling, and a child program still awaited (a hung notify-send) ends with it, as it does when
// the program gets SIGTERM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';
import { until } from './lib/until.mjs';

const TRAY = /^🔲 Tray-Icon eingerichtet$/;
const EXIT_LINE = /^🔒 Lock-Datei aufgeräumt, App beendet\. Bridge-Daemon läuft weiter\.$/;

// A child that prints JSON lines; `next(pred)` takes the first unread line matching pred.
function jsonLines(child) {
  const lines = [];
  const waiters = new Set();
  let rest = '';
  child.stdout.setEncoding('utf8').on('data', (d) => {
    rest += d;
    let i;
    while ((i = rest.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(rest.slice(0, i)));
      rest = rest.slice(i + 1);
      for (const w of waiters) w();
    }
  });
  return {
    lines,
    next(pred, what, timeoutMs = 15_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const i = lines.findIndex(pred);
          if (i < 0) return false;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(lines.splice(i, 1)[0]);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`Zeitüberschreitung: ${what} (bisher ${JSON.stringify(lines)})`));
        }, timeoutMs);
        if (!check()) waiters.add(check);
      });
    },
  };
}

async function startBus() {
  const bus = spawn('dbus-daemon', ['--session', '--print-address', '--nofork'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.setEncoding('utf8').on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon endete (${code})`)));
  });
  return { bus, address };
}

function startWatcher(address) {
  const child = spawn(process.env.VELMORA_TRAY_WATCHER, [address], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = jsonLines(child);
  return {
    child,
    event: (name, what) => out.next((l) => l.event === name, what ?? name),
    async request(line) {
      child.stdin.write(`${line}\n`);
      return out.next((l) => l.reply !== undefined, line);
    },
  };
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// Running, and not a zombie waiting to be reaped.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// A popup menu of the program is mapped: a visible window of the program's class besides the
// main window.
function menuShown(display) {
  const env = { ...process.env, DISPLAY: display };
  const all = spawnSync('xdotool', ['search', '--onlyvisible', '--class', 'velmora'], { env, encoding: 'utf8' });
  return all.stdout.trim().split('\n').filter(Boolean).length >= 2;
}

// The main window as X shows it: its id when mapped, and the window holding the input focus.
function xWindows(display) {
  const env = { ...process.env, DISPLAY: display };
  const visible = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Velmora$'], { env, encoding: 'utf8' });
  const focus = spawnSync('xdotool', ['getwindowfocus', '-f'], { env, encoding: 'utf8' });
  return { visible: visible.stdout.trim().split('\n').filter(Boolean), focus: focus.stdout.trim() };
}

test('the tray item on the session bus: registration, tooltip, menu, left click, quit', async () => {
  const { bus, address } = await startBus();
  // A notify-send that never ends: it notes its pid and sleeps in its place.
  const bin = mkdtempSync(join(tmpdir(), 'velmora-tray-e2e-'));
  writeFileSync(join(bin, 'notify-send'), `#!/bin/sh\necho $$ >"${bin}/pid.tmp"\nmv "${bin}/pid.tmp" "${bin}/pid"\nexec sleep 1000\n`);
  chmodSync(join(bin, 'notify-send'), 0o755);
  let watcher;
  let app;
  let hung = null;
  try {
    watcher = startWatcher(address);
    await watcher.event('ready');
    app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: address, PATH: `${bin}:${process.env.PATH}` } });
    await app.waitForPage();
    await app.waitForLine(TRAY);

    // No watcher at the start (no panel yet): the item registers once one appears.
    await watcher.request('own');
    await watcher.event('owned');
    const first = await watcher.event('registered', 'Anmeldung beim Watcher');
    const item = `${first.service} ${first.path}`;
    assert.match(first.service, /^org\.kde\.StatusNotifierItem-\d+-1$/);

    const props = await watcher.request(`props ${item}`);
    assert.equal(props.reply, 'props', JSON.stringify(props));
    assert.deepEqual(props.value.ToolTip, { icon: '', images: 0, title: 'Velmora', text: '' });
    assert.equal(props.value.Title, 'Velmora');
    assert.equal(props.value.Category, 'ApplicationStatus');
    assert.equal(props.value.Status, 'Active');
    assert.equal(props.value.ItemIsMenu, false);
    assert.deepEqual(props.value.IconPixmap, [[32, 32, 4096]]);
    const menu = `${first.service} ${props.value.Menu}`;

    const layout = await watcher.request(`layout ${menu}`);
    assert.equal(layout.reply, 'layout', JSON.stringify(layout));
    assert.deepEqual(
      layout.items.map((i) => [i.label, i.enabled]),
      [['Fenster zeigen', true], ['Minimieren', true], ['Beenden', true]],
    );
    const idOf = Object.fromEntries(layout.items.map((i) => [i.label, i.id]));

    // A panel restarted: the new watcher gets the item again.
    await watcher.request('release');
    await watcher.request('own');
    const again = await watcher.event('registered', 'erneute Anmeldung');
    assert.equal(again.service, first.service);

    // "Minimieren" hides the window; a middle click leaves it hidden; a left click shows and focuses it.
    await until('Hauptfenster sichtbar', () => xWindows(app.display).visible.length === 1);
    assert.equal((await watcher.request(`event ${menu} ${idOf.Minimieren}`)).reply, 'event');
    await until('Hauptfenster versteckt', () => xWindows(app.display).visible.length === 0);
    assert.equal((await watcher.request(`call ${item} SecondaryActivate`)).reply, 'called');
    await watcher.request(`layout ${menu}`);  // one more round trip through the program's loop
    assert.deepEqual(xWindows(app.display).visible, []);
    assert.equal((await watcher.request(`call ${item} Activate`)).reply, 'called');
    await until('Hauptfenster gezeigt und fokussiert', () => {
      const x = xWindows(app.display);
      return x.visible.length === 1 && x.visible[0] === x.focus;
    });

    // A host that leaves the menu to the item (ContextMenu with a position) gets the same menu
    // there: chosen by keys, its second item hides the window.
    assert.equal((await watcher.request(`call ${item} ContextMenu 40 40`)).reply, 'called');
    await until('Menü des Programms', () => menuShown(app.display));
    const keys = spawnSync('xdotool', ['key', '--delay', '50', 'Down', 'Down', 'Return'], {
      env: { ...process.env, DISPLAY: app.display },
    });
    assert.equal(keys.status, 0);
    await until('Hauptfenster über das Menü versteckt', () => xWindows(app.display).visible.length === 0);
    assert.equal((await watcher.request(`call ${item} Activate`)).reply, 'called');
    await until('Hauptfenster wieder gezeigt', () => xWindows(app.display).visible.length === 1);

    // A notification whose program hangs: its answer is still awaited when the user quits.
    await app.execute(() => {
      window.__VELMORA__.invoke('dbus_run_action', { actionId: 'notify', arg: null });
      return true;
    });
    hung = Number(await until('hängendes notify-send', () => existsSync(join(bin, 'pid')) && readFileSync(join(bin, 'pid'), 'utf8')));
    assert.equal(running(hung), true);

    // "Beenden" ends the program through the exit handling: final line, lock file removed; the
    // hung child goes with it.
    await watcher.request(`event ${menu} ${idOf.Beenden}`);
    await until('hängendes notify-send beendet', () => !running(hung), 3000, 50);
    await app.waitForLine(EXIT_LINE);
    await until('Programm beendet', () => app.programPid() === null);
    assert.equal(existsSync(app.paths.lockFile), false);
  } finally {
    if (app) await app.quit();
    if (hung !== null && running(hung)) process.kill(hung, 'SIGKILL');
    if (watcher) stop(watcher.child);
    stop(bus);
    rmSync(bin, { recursive: true, force: true });
  }
});

test('a termination signal ends the program with the child programs it still awaits', async () => {
  const bin = mkdtempSync(join(tmpdir(), 'velmora-signal-e2e-'));
  writeFileSync(join(bin, 'notify-send'), `#!/bin/sh\necho $$ >"${bin}/pid.tmp"\nmv "${bin}/pid.tmp" "${bin}/pid"\nexec sleep 1000\n`);
  chmodSync(join(bin, 'notify-send'), 0o755);
  let app;
  let hung = null;
  try {
    app = await launch({ env: { PATH: `${bin}:${process.env.PATH}` } });
    await app.waitForPage();
    await app.execute(() => {
      window.__VELMORA__.invoke('dbus_run_action', { actionId: 'notify', arg: 'wartet' });
      return true;
    });
    hung = Number(await until('hängendes notify-send', () => existsSync(join(bin, 'pid')) && readFileSync(join(bin, 'pid'), 'utf8')));
    assert.equal(running(hung), true);
    process.kill(app.programPid(), 'SIGTERM');
    await until('hängendes notify-send beendet', () => !running(hung), 3000, 50);
    await until('Programm beendet', () => app.programPid() === null);
  } finally {
    if (app) await app.quit();
    if (hung !== null && running(hung)) process.kill(hung, 'SIGKILL');
    rmSync(bin, { recursive: true, force: true });
  }
});

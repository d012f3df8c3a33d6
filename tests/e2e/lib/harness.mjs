// End-to-end harness: drives the real velmora binary under Xvfb through WebKitWebDriver, with
// Node 20's built-ins only (fetch, child_process, node:test friendly).
//
// API
//   const app = await launch(options?)   start Xvfb, WebKitWebDriver and the program (automation mode)
//       options.env        extra environment for the program (overrides the defaults below; a value
//                          of undefined removes a variable)
//       options.bin        program path (default process.env.VELMORA_BIN)
//       options.wrapper    argv the driver starts instead, with the program path appended (benchmarks
//                          only: a heap profiler such as ['heaptrack', '-o', FILE]); never a shell
//       options.timeoutMs  bound for the start (default 60000)
//       options.screenshots  true: start WebKit with compositing and the DMA-BUF renderer on (sets
//                          WEBKIT_DISABLE_COMPOSITING_MODE=0, WEBKIT_DISABLE_DMABUF_RENDERER=0); the
//                          driver's screenshot never answers otherwise
//     The program gets a fresh temp dir: HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME,
//     VELMORA_AUTOMATION=1, VELMORA_TEST_LOCK_FILE, VELMORA_TEST_BRIDGE_SOCKET, VELMORA_TEST_BRIDGE_PID,
//     VELMORA_TEST_BRIDGE_SCRIPT all inside it; CLAUDE_MYSQL_* are removed unless given in options.env.
//   app.tmp, app.home, app.dataDir (…/de.velmora.app), app.paths {lockFile, bridgeSocket, bridgePid, bridgeScript}
//   app.display                    the X display of its Xvfb (":N"), e.g. for xdotool
//   app.lines                      every stdout/stderr line of the program (and of the driver) so far
//   await app.waitForLine(regex, timeoutMs?)   first line matching (also earlier ones); rejects on timeout
//   await app.waitForPage(timeoutMs?)          until the current page is ours, loaded and its app started
//   await app.execute(fnOrSource, ...args)     runs in the page; returns its value (awaits a Promise)
//   await app.executeAsync(source, ...args)    WebDriver async script: call arguments[arguments.length-1](value)
//   await app.invoke(name, args?)  -> {ok: true, value} | {ok: false, error}   via window.__VELMORA__.invoke
//   await app.invokeOk(name, args?)          the value of a call that must succeed (throws with the reply)
//   await app.type(selector, text)           keys into the element, as real key events through WebDriver
//   await app.switchToPage(path)             polls the windows until one shows page `path`; switches to
//                                            it and returns its handle
//   await app.navigate(url), app.url(), app.title(), app.windowHandles(), app.switchToWindow(handle)
//   await app.screenshot(path?)    PNG Buffer of the view (written to path when given); needs
//                                  launch({screenshots: true})
//   app.programPid()               pid of the running program (null once it ended)
//   app.processTree()              [{pid, ppid, name, rssKiB}] of the program and its descendants
//                                  (web and network processes)
//   await app.webdriver(method, path, body?)   raw WebDriver call relative to the session
//   await app.reattach(timeoutMs?)  after the program replaced itself in place (a restart by exec):
//                                  a second driver attaches to its inspector port and opens a new
//                                  session; the first driver is left alone until quit()
//   await app.quit()               DELETE /session, wait for the program and its web processes to end,
//                                  end the run's bridge daemon, stop driver and Xvfb, remove the temp
//                                  dir (idempotent)
//   app.bridgeDaemon()             {pid, start} of the run's bridge daemon, or null: the pid named in
//                                  the run's pid file, only while /proc/{pid}/cmdline is `node … <the
//                                  run's daemon script> --socket <the run's socket>`
//   The daemon detaches from the program by design; the harness ends it when the program quits,
//   also when a script never calls stop_bridge_daemon or ends without quit() (exit and signals).
//   withApp(options, async (app) => {...})    launch, run, always quit
//   const { xvfb, display } = await startXvfb()   a display of one's own, for programs started by hand
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from './until.mjs';

const DEFAULT_START_TIMEOUT = 60_000;
const DEFAULT_WAIT = 20_000;
const REQUEST_TIMEOUT = 30_000;

const running = new Set();
process.on('exit', () => {
  for (const app of running) app._killSync();
});
// A signal would end the process without 'exit' handlers: turn it into an exit.
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.once(signal, () => process.exit(code));
}

// One process as /proc shows it: {pid, start} with its start time (clock ticks after boot), so a
// pid reused by another process is never taken for it.
function procStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], start: fields[19] };
  } catch {
    return null;
  }
}

function identify(pid) {
  const stat = procStat(pid);
  return stat && stat.state !== 'Z' ? { pid, start: stat.start } : null;
}

// Still the same process, and not a zombie waiting for a parent that never reaps.
function isAlive(proc) {
  const stat = procStat(proc.pid);
  return Boolean(stat) && stat.state !== 'Z' && stat.start === proc.start;
}

function signalProcess(proc, signal) {
  if (!isAlive(proc)) return;
  try {
    process.kill(proc.pid, signal);
  } catch {
    // ended meanwhile
  }
}

async function waitUntilGone(procs, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (procs.some(isAlive) && Date.now() < deadline) await sleep(50);
  return !procs.some(isAlive);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`Zeitüberschreitung (${ms} ms): ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

function lineReader(stream, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let i;
    while ((i = rest.indexOf('\n')) >= 0) {
      onLine(rest.slice(0, i));
      rest = rest.slice(i + 1);
    }
  });
  stream.on('end', () => {
    if (rest) onLine(rest);
    rest = '';
  });
}

// A display of our own. -noreset: the server must not reset when its last client leaves, or a
// program connecting in that moment is refused.
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1600x1000x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  xvfb.stderr.setEncoding('utf8');
  xvfb.stderr.on('data', (d) => (stderr += d));
  const display = await withTimeout(
    new Promise((resolve, reject) => {
      let out = '';
      xvfb.stdio[3].setEncoding('utf8');
      xvfb.stdio[3].on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(`:${out.trim()}`);
      });
      xvfb.on('exit', (code) => reject(new Error(`Xvfb endete (${code}): ${stderr}`)));
      xvfb.on('error', reject);
    }),
    15_000,
    'Xvfb-Start',
  ).catch((e) => {
    xvfb.kill('SIGKILL');
    throw e;
  });
  return { xvfb, display };
}

class App {
  constructor() {
    this.lines = [];
    this._lineWaiters = new Set();
    this._closed = false;
  }

  _onLine(line) {
    this.lines.push(line);
    for (const w of this._lineWaiters) w(line);
  }

  async webdriver(method, path, body) {
    if (!this.sessionId) throw new Error('keine WebDriver-Sitzung');
    return this._request(method, `/session/${this.sessionId}${path}`, body);
  }

  async _request(method, path, body, timeout = REQUEST_TIMEOUT) {
    const res = await fetch(`${this.driverUrl}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      throw new Error(`WebDriver ${method} ${path}: ${res.status} ${text}`);
    }
    if (!res.ok) {
      const v = json.value || {};
      const err = new Error(`WebDriver ${method} ${path}: ${v.error || res.status}: ${v.message || text}`);
      err.webdriverError = v.error;
      throw err;
    }
    return json.value;
  }

  async execute(script, ...args) {
    const source = typeof script === 'function' ? `return (${script.toString()}).apply(null, arguments);` : script;
    return this.webdriver('POST', '/execute/sync', { script: source, args });
  }

  async executeAsync(script, ...args) {
    return this.webdriver('POST', '/execute/async', { script, args });
  }

  async invoke(name, args = {}) {
    return this.execute(
      `const [name, args] = arguments;
       return window.__VELMORA__.invoke(name, args).then(
         (value) => ({ ok: true, value: value === undefined ? null : value }),
         (e) => ({ ok: false, error: e && e.message !== undefined ? String(e.message) : String(e) }));`,
      name,
      args,
    );
  }

  async invokeOk(name, args = {}) {
    const r = await this.invoke(name, args);
    if (r.ok !== true) throw new Error(`${name}: ${JSON.stringify(r)}`);
    return r.value;
  }

  async type(selector, text) {
    const el = await this.webdriver('POST', '/element', { using: 'css selector', value: selector });
    await this.webdriver('POST', `/element/${Object.values(el)[0]}/value`, { text });
  }

  async switchToPage(path) {
    return until(`Fenster ${path}`, async () => {
      for (const handle of await this.windowHandles()) {
        await this.switchToWindow(handle);
        const url = await this.url().catch(() => '');
        if (new URL(url || 'about:blank').pathname === path) return handle;
      }
      return null;
    });
  }

  async navigate(url) {
    return this.webdriver('POST', '/url', { url });
  }
  async url() {
    return this.webdriver('GET', '/url');
  }
  async title() {
    return this.webdriver('GET', '/title');
  }
  async windowHandles() {
    return this.webdriver('GET', '/window/handles');
  }
  async switchToWindow(handle) {
    return this.webdriver('POST', '/window', { handle });
  }

  async screenshot(path) {
    if (!this.screenshots) throw new Error('Bildschirmfotos brauchen launch({ screenshots: true })');
    const b64 = await this.webdriver('GET', '/screenshot');
    const png = Buffer.from(b64, 'base64');
    if (path) writeFileSync(path, png);
    return png;
  }

  bridgeDaemon() {
    if (!this.paths || !this.paths.bridgePid || !this.paths.bridgeScript || !this.paths.bridgeSocket) return null;
    let pid;
    try {
      pid = Number(readFileSync(this.paths.bridgePid, 'utf8').trim());
    } catch {
      return null;
    }
    if (!Number.isSafeInteger(pid) || pid <= 1) return null;
    const proc = identify(pid);
    if (!proc) return null;
    let argv;
    try {
      argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    } catch {
      return null;
    }
    const scripts = new Set([this.paths.bridgeScript]);
    try {
      scripts.add(realpathSync(this.paths.bridgeScript));
    } catch {
      // no such script (any more): the given path is all there is to match
    }
    const socket = argv.indexOf('--socket');
    const ours = argv.some((a) => scripts.has(a)) && socket > 0 && argv[socket + 1] === this.paths.bridgeSocket;
    // Checked again after reading cmdline: the pid must still be the process that was read.
    return ours && isAlive(proc) ? proc : null;
  }

  async _endBridgeDaemon() {
    const daemon = this.bridgeDaemon();
    if (!daemon) return;
    signalProcess(daemon, 'SIGTERM');
    if (await waitUntilGone([daemon], 5_000)) return;
    signalProcess(daemon, 'SIGKILL');
    await waitUntilGone([daemon], 2_000);
  }

  // The program and the processes it started (web and network processes, also once orphaned),
  // known by the run's HOME in their environment; not the driver, not the detached daemon.
  _programProcesses() {
    const home = this.programHome ?? this.home;
    if (!home) return [];
    const daemon = this.bridgeDaemon();
    const skip = new Set([process.pid, this.driver?.pid, this.xvfb?.pid, daemon?.pid]);
    const found = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry) || skip.has(Number(entry))) continue;
      try {
        if (!readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      } catch {
        continue;  // gone meanwhile, or not ours to read
      }
      const proc = identify(Number(entry));
      if (proc) found.push(proc);
    }
    return found;
  }

  programPid() {
    const bin = realpathSync(this.bin);
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (readlinkSync(`/proc/${entry}/exe`) !== bin) continue;
        const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
        if (environ.includes(`HOME=${this.programHome ?? this.home}`)) return Number(entry);
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return null;
  }

  processTree() {
    const root = this.programPid();
    if (root === null) return [];
    const all = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const status = readFileSync(`/proc/${entry}/status`, 'utf8');
        const field = (k) => (status.match(new RegExp(`^${k}:\\s*(.*)$`, 'm')) || [])[1];
        all.push({
          pid: Number(entry),
          ppid: Number(field('PPid')),
          name: field('Name'),
          rssKiB: parseInt(field('VmRSS') || '0', 10),
        });
      } catch {
        // gone meanwhile
      }
    }
    const tree = [];
    const wanted = new Set([root]);
    let grew = true;
    while (grew) {
      grew = false;
      for (const p of all) {
        if (!wanted.has(p.pid) && wanted.has(p.ppid)) {
          wanted.add(p.pid);
          grew = true;
        }
      }
    }
    for (const p of all) if (wanted.has(p.pid)) tree.push(p);
    return tree;
  }

  waitForLine(regex, timeoutMs = DEFAULT_WAIT) {
    const found = this.lines.find((l) => regex.test(l));
    if (found !== undefined) return Promise.resolve(found);
    let waiter;
    return withTimeout(
      new Promise((resolve) => {
        waiter = (line) => {
          if (regex.test(line)) resolve(line);
        };
        this._lineWaiters.add(waiter);
      }),
      timeoutMs,
      `Zeile ${regex} (bisher:\n${this.lines.slice(-30).join('\n')})`,
    ).finally(() => this._lineWaiters.delete(waiter));
  }

  async waitForPage(timeoutMs = DEFAULT_WAIT) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        // The main page's app starts after the load event (its first screen is in the page), so
        // "loaded" also waits for the app's mark; a page without the app (a build without the UI
        // serves none) has nothing to wait for.
        last = await this.execute(
          "return { href: location.href, state: document.readyState, bridge: typeof window.__VELMORA__, started: performance.getEntriesByName('app-mounted').length > 0 || !document.getElementById('app') };",
        );
        if (last.href.startsWith('velmora://app/') && last.state === 'complete' && last.bridge === 'object' && last.started) return last;
      } catch (e) {
        last = e.message;
      }
      await sleep(100);
    }
    throw new Error(`Seite nicht geladen: ${JSON.stringify(last)}`);
  }

  async reattach(timeoutMs = DEFAULT_START_TIMEOUT) {
    // While the exec replaces the image, /proc briefly shows no program (no link, an empty
    // environment): wait for the new image.
    const pid = await until('laufendes Programm zum Wiederverbinden', () => this.programPid(), timeoutMs, 20);
    const inspector = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
      .find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='))?.slice('WEBKIT_INSPECTOR_SERVER='.length);
    if (!inspector) throw new Error('das Programm hat keinen Inspector-Port');
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${inspector}`], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.formerDrivers = [...(this.formerDrivers ?? []), this.driver];
    this.driver = driver;
    lineReader(driver.stdout, (l) => this._onLine(l));
    lineReader(driver.stderr, (l) => this._onLine(l));
    this.driverUrl = `http://127.0.0.1:${port}`;
    await until('zweiter WebDriver bereit', async () => {
      try {
        const status = await this._request('GET', '/status', undefined, 2_000);
        return status && status.ready !== false;
      } catch {
        return false;
      }
    }, 10_000, 50);
    // The new image opens its inspector port only once its window is up: until then a session is refused.
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const session = await this._request('POST', '/session', { capabilities: {} }, Math.max(1_000, deadline - Date.now()));
        this.sessionId = session.sessionId;
        return;
      } catch (e) {
        if (Date.now() >= deadline) throw e;
        await sleep(200);
      }
    }
  }

  async quit() {
    if (this._closed) return;
    this._closed = true;
    const program = this._programProcesses();
    if (this.sessionId) {
      try {
        await this._request('DELETE', `/session/${this.sessionId}`, undefined, 10_000);
      } catch {
        // The program may already be gone; the driver and Xvfb are stopped below either way.
      }
    }
    // Once the program has quit, its daemon has nobody left to serve.
    if (!(await waitUntilGone(program, 10_000))) {
      for (const p of program) signalProcess(p, 'SIGKILL');
      await waitUntilGone(program, 2_000);
    }
    await this._endBridgeDaemon();
    running.delete(this);
    await this._stop(this.driver);
    for (const former of this.formerDrivers ?? []) await this._stop(former);
    await this._stop(this.xvfb);
    if (this.tmp) removeTree(this.tmp);
  }

  async _stop(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const done = await Promise.race([exited.then(() => true), sleep(5_000).then(() => false)]);
    if (!done) {
      child.kill('SIGKILL');
      await exited;
    }
  }

  _killSync() {
    for (const p of this._programProcesses()) signalProcess(p, 'SIGKILL');
    const daemon = this.bridgeDaemon();
    if (daemon) signalProcess(daemon, 'SIGKILL');
    for (const child of [this.driver, ...(this.formerDrivers ?? []), this.xvfb]) {
      try {
        if (child && child.exitCode === null) child.kill('SIGKILL');
      } catch {
        // already gone
      }
    }
    if (this.tmp) removeTree(this.tmp);
  }
}

// The program's web processes may still be writing their caches for a moment after the driver
// ended the session: retry the removal instead of failing the run on ENOTEMPTY.
function removeTree(path) {
  rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

export async function launch(options = {}) {
  const bin = options.bin || process.env.VELMORA_BIN;
  if (!bin) throw new Error('VELMORA_BIN ist nicht gesetzt');
  const app = new App();
  app.bin = bin;
  app.screenshots = Boolean(options.screenshots);
  running.add(app);
  try {
    app.tmp = mkdtempSync(join(tmpdir(), 'velmora-e2e-'));
    app.home = join(app.tmp, 'home');
    const xdgData = join(app.tmp, 'data');
    const xdgCache = join(app.tmp, 'cache');
    const xdgConfig = join(app.tmp, 'config');
    const runtime = join(app.tmp, 'run');
    for (const d of [app.home, xdgData, xdgCache, xdgConfig]) mkdirSync(d, { recursive: true });
    mkdirSync(runtime, { mode: 0o700 });
    app.dataDir = join(xdgData, 'de.velmora.app');
    app.paths = {
      lockFile: join(app.tmp, 'velmora.lock'),
      bridgeSocket: join(app.tmp, 'claude-bridge.sock'),
      bridgePid: join(app.tmp, 'claude-bridge.pid'),
      bridgeScript: join(app.tmp, 'scripts', 'claude-bridge.js'),
    };

    const { xvfb, display } = await startXvfb();
    app.xvfb = xvfb;
    app.display = display;

    const env = { ...process.env };
    for (const k of Object.keys(env)) if (k.startsWith('CLAUDE_MYSQL_') || k.startsWith('VELMORA_TEST_')) delete env[k];
    delete env.WAYLAND_DISPLAY;
    delete env.WEBKIT_INSPECTOR_SERVER;
    Object.assign(env, {
      DISPLAY: display,
      HOME: app.home,
      XDG_DATA_HOME: xdgData,
      XDG_CACHE_HOME: xdgCache,
      XDG_CONFIG_HOME: xdgConfig,
      XDG_RUNTIME_DIR: runtime,
      VELMORA_AUTOMATION: '1',
      VELMORA_TEST_LOCK_FILE: app.paths.lockFile,
      VELMORA_TEST_BRIDGE_SOCKET: app.paths.bridgeSocket,
      VELMORA_TEST_BRIDGE_PID: app.paths.bridgePid,
      VELMORA_TEST_BRIDGE_SCRIPT: app.paths.bridgeScript,
    });
    if (options.screenshots) {
      env.WEBKIT_DISABLE_COMPOSITING_MODE = '0';
      env.WEBKIT_DISABLE_DMABUF_RENDERER = '0';
    }
    for (const [k, v] of Object.entries(options.env || {})) {
      if (v === undefined) delete env[k];
      else env[k] = String(v);
    }
    // The paths the program will really use (a test may point the script at the stand-in); an
    // unset one means the program's default, which belongs to no run.
    app.paths.bridgeSocket = env.VELMORA_TEST_BRIDGE_SOCKET;
    app.paths.bridgePid = env.VELMORA_TEST_BRIDGE_PID;
    app.paths.bridgeScript = env.VELMORA_TEST_BRIDGE_SCRIPT;
    app.paths.lockFile = env.VELMORA_TEST_LOCK_FILE;
    app.programHome = env.HOME;  // how programPid() tells this run's program from others

    // The driver starts the program with its own environment, and the program inherits its
    // standard output and error: those lines are the program's log.
    let lastError;
    for (let attempt = 0; attempt < 3 && !app.driver; attempt++) {
      const port = await freePort();
      const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      lineReader(driver.stdout, (l) => app._onLine(l));
      lineReader(driver.stderr, (l) => app._onLine(l));
      app.driverUrl = `http://127.0.0.1:${port}`;
      const deadline = Date.now() + 10_000;
      while (Date.now() < deadline && driver.exitCode === null) {
        try {
          const status = await app._request('GET', '/status', undefined, 2_000);
          if (status && status.ready !== false) {
            app.driver = driver;
            break;
          }
        } catch (e) {
          lastError = e;
        }
        await sleep(50);
      }
      if (!app.driver) {
        driver.kill('SIGKILL');
        lastError = lastError || new Error('WebKitWebDriver startete nicht');
      }
    }
    if (!app.driver) throw lastError;

    const timeout = options.timeoutMs || DEFAULT_START_TIMEOUT;
    const session = await app._request(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': options.wrapper?.length
              ? { binary: options.wrapper[0], args: [...options.wrapper.slice(1), realpathSync(bin)] }
              : { binary: bin, args: [] },
          },
        },
      },
      timeout,
    );
    app.sessionId = session.sessionId;
    return app;
  } catch (e) {
    await app.quit().catch(() => {});
    const log = app.lines.slice(-40).join('\n');
    // Some errors (a DOMException from a timed-out request) have a read-only message: wrap them.
    throw new Error(`${e?.name ?? 'Error'}: ${e?.message ?? e}${log ? `\n--- Programmausgabe ---\n${log}` : ''}`, {
      cause: e,
    });
  }
}

export async function withApp(options, fn) {
  const app = await launch(options);
  try {
    return await fn(app);
  } finally {
    await app.quit();
  }
}

// The end-to-end harness leaves nothing behind: the bridge daemon the program started (it detaches by
// design) ends with the program, whether a script quits without stop_bridge_daemon or ends without
// quit(); and a pid file naming anything but that run's daemon never gets a process signalled. The
// launcher with the stand-in daemon hands the daemon its scenario and ends daemon and files on quit.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';
import { launchWithStandIn, standIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';

const harnessUrl = new URL('./lib/harness.mjs', import.meta.url).href;
const standInUrl = new URL('./lib/stand_in.mjs', import.meta.url).href;

// Start time of a live process (clock ticks after boot), null when gone or a zombie: with the pid it
// names one process, never a later one that reuses the pid.
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[0] === 'Z' ? null : fields[19];
  } catch {
    return null;
  }
}
const running = (proc) => proc.start !== null && startTime(proc.pid) === proc.start;

// Processes a failed test may leave: ended by pid after the suite, only while still the same process.
const leftovers = [];
function track(proc) {
  leftovers.push(proc);
  return proc;
}

// A script that uses the harness the way a careless test would; it prints the processes it saw.
const script = (ending) => `
import { readFileSync } from 'node:fs';
import { launch } from ${JSON.stringify(harnessUrl)};
import { standIn } from ${JSON.stringify(standInUrl)};
${startTime.toString()}
const app = await launch({ env: { VELMORA_TEST_BRIDGE_SCRIPT: standIn } });
await app.waitForLine(/^✅ Claude Bridge bereit$/, 30000);
const proc = (pid) => ({ pid, start: startTime(pid) });
const daemon = proc(Number(readFileSync(app.paths.bridgePid, 'utf8').trim()));
console.log(JSON.stringify({ daemon, program: proc(app.programPid()) }));
${ending}
`;

function runScript(dir, name, source) {
  const file = join(dir, name);
  writeFileSync(file, source);
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (out += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 120_000);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      const line = out.split('\n').find((l) => l.startsWith('{'));
      if (!line) return reject(new Error(`${name}: no pids (${code ?? signal})\n${out}\n${err}`));
      resolve({ code, pids: JSON.parse(line), err });
    });
  });
}

describe('harness clean-up', () => {
  const work = mkdtempSync(join(tmpdir(), 'velmora-harness-e2e-'));

  after(() => {
    for (const proc of leftovers) {
      try {
        if (running(proc)) process.kill(proc.pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    rmSync(work, { recursive: true, force: true });
  });

  const endings = [
    ['quits without stop_bridge_daemon', 'await app.quit();'],
    ['ends without quit()', 'process.exit(0);'],
    ['is ended by SIGTERM', "process.kill(process.pid, 'SIGTERM'); await new Promise(() => {});"],
  ];
  for (const [label, ending] of endings) {
    test(`a script that ${label} leaves neither program nor daemon`, async () => {
      const { pids } = await runScript(work, `${label.replace(/\W+/g, '_')}.mjs`, script(ending));
      const daemon = track(pids.daemon);
      const program = track(pids.program);
      assert.ok(daemon.start && program.start, JSON.stringify(pids));
      await until('Daemon und Programm beendet', () => !running(daemon) && !running(program), 10_000);
    });
  }

  test('a pid file naming another process gets nothing signalled', async () => {
    // Another run's daemon: the same script, its own socket and pid file.
    const otherSocket = join(work, 'other.sock');
    const other = spawn(process.execPath, [standIn, '--socket', otherSocket], {
      env: { ...process.env, VELMORA_TEST_BRIDGE_PID: join(work, 'other.pid') },
      stdio: 'ignore',
    });
    const sleeper = spawn('sleep', ['120'], { stdio: 'ignore' });
    const others = [other.pid, sleeper.pid].map((pid) => track({ pid, start: startTime(pid) }));
    await until('fremder Daemon lauscht', () => {
      try {
        return readFileSync(join(work, 'other.pid'), 'utf8').trim() === String(other.pid);
      } catch {
        return false;
      }
    });

    for (const stranger of others) {
      // No daemon script at the run's path: the program starts none, and the pid file is planted.
      const app = await launch();
      try {
        await app.waitForPage();
        writeFileSync(app.paths.bridgePid, String(stranger.pid));
        assert.equal(app.bridgeDaemon(), null);
      } finally {
        await app.quit();
      }
      assert.ok(running(stranger), `pid ${stranger.pid} was signalled`);
    }
    for (const proc of others) if (running(proc)) process.kill(proc.pid, 'SIGTERM');
  });
});

describe('launcher with the stand-in daemon', () => {
  test('the scenario plays the turn, requests are logged, control reaches the daemon, quit leaves nothing', async () => {
    const line = { type: 'event', event: 'text', payload: { text: 'aus dem Szenario' } };
    const run = await launchWithStandIn({ scenario: { turn: [line] } });
    let proc;
    try {
      const { app, daemon } = run;
      proc = track(app.bridgeDaemon());
      assert.ok(proc && proc.start, 'no daemon of this run');
      await app.execute(async () => {
        window.__texts = [];
        await window.__VELMORA__.event.listen('claude-text', (e) => window.__texts.push(e.payload.text));
      });
      const sent = await app.invoke('send_message', { message: 'Hallo Szenario' });
      assert.equal(sent.ok, true, JSON.stringify(sent));
      await until('Szenario-Text', async () => (await app.execute(() => window.__texts)).includes('aus dem Szenario'));
      assert.deepEqual(daemon.requests('message').map((r) => r.message), ['Hallo Szenario']);
      await daemon.emit('text', { text: 'per Steuerkanal' });
      await until('Steuerkanal-Text', async () => (await app.execute(() => window.__texts)).includes('per Steuerkanal'));
    } finally {
      await run.quit();
    }
    assert.equal(running(proc), false);
    assert.equal(existsSync(run.daemon.dir), false);
  });
});

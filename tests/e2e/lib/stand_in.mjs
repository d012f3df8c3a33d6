// The stand-in bridge daemon for end-to-end runs: its script path, one command on its control
// channel (VELMORA_TEST_BRIDGE_CONTROL), and the one launcher of the program with the stand-in as
// its daemon, which every suite that talks to a daemon uses.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './harness.mjs';

export const standIn = fileURLToPath(new URL('../../../scripts/claude-bridge.js', import.meta.url));

export function control(path, command) {
  return new Promise((resolve, reject) => {
    const socket = connect(path);
    let answer = '';
    socket.setEncoding('utf8');
    socket.on('connect', () => socket.write(JSON.stringify(command) + '\n'));
    socket.on('data', (d) => {
      answer += d;
      if (answer.includes('\n')) {
        socket.end();
        resolve(answer.trim());
      }
    });
    socket.on('error', reject);
  });
}

/**
 * Launches the program (harness `launch`) with the stand-in as its daemon script, the daemon's
 * request log and control socket in a fresh directory, and waits for the loaded page and for
 * "✅ Claude Bridge bereit".
 *   options.scenario   object written as the daemon's scenario file (VELMORA_TEST_BRIDGE_SCENARIO)
 *   options.readyMs    bound for the ready line (default 30000)
 *   options.env, and every other option, go to `launch` (options.env wins over the settings here)
 * Resolves with {app, daemon, quit}:
 *   daemon.dir               the fresh directory (free for the suite's own files; removed by quit)
 *   daemon.controlPath, daemon.requestLog
 *   daemon.control(command)  one control command; resolves with the answer line
 *   daemon.emit(event, payload)  a daemon event line, as the real daemon writes it; rejects unless "ok"
 *   daemon.requests(command?)    the request lines received so far (those of one command when given)
 *   quit()   stops the daemon through the program, quits the program, removes the directory
 *            (idempotent; the harness also ends the daemon when a suite never gets here)
 */
export async function launchWithStandIn(options = {}) {
  const { scenario, readyMs = 30_000, env = {}, ...launchOptions } = options;
  const dir = mkdtempSync(join(tmpdir(), 'velmora-stand-in-'));
  const controlPath = join(dir, 'control.sock');
  const requestLog = join(dir, 'requests.log');
  const daemonEnv = {
    VELMORA_TEST_BRIDGE_SCRIPT: standIn,
    VELMORA_TEST_BRIDGE_CONTROL: controlPath,
    VELMORA_TEST_BRIDGE_LOG: requestLog,
  };
  if (scenario !== undefined) {
    daemonEnv.VELMORA_TEST_BRIDGE_SCENARIO = join(dir, 'scenario.json');
    writeFileSync(daemonEnv.VELMORA_TEST_BRIDGE_SCENARIO, JSON.stringify(scenario));
  }

  const daemon = {
    dir,
    controlPath,
    requestLog,
    control: (command) => control(controlPath, command),
    async emit(event, payload) {
      const answer = await control(controlPath, { op: 'emit', line: JSON.stringify({ type: 'event', event, payload }) });
      if (answer !== 'ok') throw new Error(`Stand-in-Event ${event}: ${answer}`);
    },
    requests(command) {
      if (!existsSync(requestLog)) return [];
      const all = readFileSync(requestLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      return command === undefined ? all : all.filter((r) => r.command === command);
    },
  };

  let app;
  const quit = async () => {
    if (app) {
      await app.invoke('stop_bridge_daemon').catch(() => {});
      await app.quit();
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    app = await launch({ ...launchOptions, env: { ...daemonEnv, ...env } });
    await app.waitForPage();
    await app.waitForLine(/^✅ Claude Bridge bereit$/, readyMs);
  } catch (e) {
    await quit().catch(() => {});
    throw e;
  }
  return { app, daemon, quit };
}

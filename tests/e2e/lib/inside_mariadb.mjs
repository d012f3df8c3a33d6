// Runs a suite file again inside a private MariaDB server (tests/knowledge/run-with-mariadb.sh, which
// sets the CLAUDE_MYSQL_* variables), with `vars` added to its environment so the file knows it is
// the inner run (and which part of it). `scriptFlags` go to run-with-mariadb.sh (e.g. --no-server).
// Returns spawnSync's result; the inner run prints its own report, in Node's readable test format.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const withMariadb = fileURLToPath(new URL('../../knowledge/run-with-mariadb.sh', import.meta.url));

export function runInsideMariadb(file, vars, timeoutMs, scriptFlags = []) {
  const env = { ...process.env, ...vars };
  delete env.NODE_TEST_CONTEXT;
  return spawnSync('bash', [withMariadb, ...scriptFlags, process.execPath, '--test', '--test-reporter=spec', file], {
    env,
    encoding: 'utf8',
    timeout: timeoutMs,
  });
}

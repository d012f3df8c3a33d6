// Runs a suite file again inside a private MariaDB server (tests/knowledge/run-with-mariadb.sh, which
// sets the CLAUDE_MYSQL_* variables), with `flag`=1 in its environment so the file knows it is the
// inner run. Returns spawnSync's result; the inner run reports on its own (spec reporter).
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const withMariadb = fileURLToPath(new URL('../../knowledge/run-with-mariadb.sh', import.meta.url));

export function runInsideMariadb(file, flag, timeoutMs) {
  const env = { ...process.env, [flag]: '1' };
  delete env.NODE_TEST_CONTEXT;
  return spawnSync('bash', [withMariadb, process.execPath, '--test', '--test-reporter=spec', file], {
    env,
    encoding: 'utf8',
    timeout: timeoutMs,
  });
}

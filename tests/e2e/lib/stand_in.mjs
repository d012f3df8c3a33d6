// The stand-in bridge daemon for end-to-end runs: its script path, and one command on its control
// channel (VELMORA_TEST_BRIDGE_CONTROL), resolving with the daemon's answer line.
import { connect } from 'node:net';
import { fileURLToPath } from 'node:url';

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

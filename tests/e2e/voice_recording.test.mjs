// A microphone recording in the real program's web view, made with WebKit's mock capture devices
// (on in automation mode), reaches the transcription: ffmpeg converts it and a stand-in whisper-cli
// reports the WAV it was given.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';

// Prints the first four bytes and the size of the audio file named by its last argument.
const WHISPER = `#!/bin/sh
for last in "$@"; do :; done
printf '%s %s\\n' "$(head -c 4 "$last")" "$(wc -c <"$last")"
`;

let app;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velmora-recording-e2e-'));
  writeFileSync(join(dir, 'whisper-cli'), WHISPER);
  chmodSync(join(dir, 'whisper-cli'), 0o755);
  writeFileSync(join(dir, 'ggml-base.bin'), 'model');
  app = await launch({ env: { WHISPER_CPP_PATH: join(dir, 'whisper-cli'), WHISPER_MODEL: join(dir, 'ggml-base.bin') } });
  await app.waitForPage();
});
after(async () => {
  if (app) await app.quit();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a 1.5 s recording from the mock microphone is converted and transcribed', async () => {
  const recorded = await app.execute(`
    return (async () => {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const recorder = new MediaRecorder(stream);
      const pieces = [];
      recorder.ondataavailable = (e) => { if (e.data.size > 0) pieces.push(e.data); };
      const stopped = new Promise((resolve) => (recorder.onstop = resolve));
      recorder.start(100);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      recorder.stop();
      await stopped;
      for (const track of stream.getTracks()) track.stop();
      const blob = new Blob(pieces, { type: 'audio/webm' });
      const url = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.readAsDataURL(blob);
      });
      const audioBase64 = url.slice(url.indexOf(',') + 1);
      const text = await window.__VELMORA__.invoke('transcribe_audio', { audioBase64, format: 'webm' });
      return { bytes: blob.size, text };
    })();`);
  // The panel drops recordings under 1000 bytes; 1.5 s of audio is well above that.
  assert.ok(recorded.bytes > 1000, JSON.stringify(recorded));
  const [magic, size] = recorded.text.split(' ');
  assert.equal(magic, 'RIFF', JSON.stringify(recorded));
  // 16 kHz mono 16-bit: about 48000 bytes for 1.5 s, plus the header.
  assert.ok(Number(size) > 30000, JSON.stringify(recorded));
  await app.waitForLine(/^🎤 Transkription \(lokal\): "RIFF \d+"$/);
});

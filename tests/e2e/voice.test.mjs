// Voice commands in the real program with stand-in speech programs (shell scripts): the status
// check, speech output as a WAV file, a transcription, and a hung piper ended at the shortened
// time-out that automation mode allows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';
import { until } from './lib/until.mjs';

// piper: reads its input, writes 1000 zero bytes; with "hang" in ./mode it writes its pid and
// sleeps. whisper-cli: prints the file named by its last argument.
const PIPER = `#!/bin/sh
dir=\${0%/*}
if [ "$(cat "$dir/mode" 2>/dev/null)" = hang ]; then echo $$ >"$dir/pid"; exec sleep 60; fi
cat >/dev/null
head -c 1000 /dev/zero
`;
const WHISPER = `#!/bin/sh
for last in "$@"; do :; done
cat "$last"
`;

describe('voice', () => {
  let app;
  let dir;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velmora-voice-e2e-'));
    for (const [name, text] of [['piper', PIPER], ['whisper-cli', WHISPER]]) {
      writeFileSync(join(dir, name), text);
      chmodSync(join(dir, name), 0o755);
    }
    writeFileSync(join(dir, 'stimme.onnx'), 'model');
    writeFileSync(join(dir, 'ggml-base.bin'), 'model');
    app = await launch({
      env: {
        PIPER_TTS_PATH: join(dir, 'piper'),
        WHISPER_CPP_PATH: join(dir, 'whisper-cli'),
        PIPER_MODEL: join(dir, 'stimme.onnx'),
        WHISPER_MODEL: join(dir, 'ggml-base.bin'),
        OPENAI_API_KEY: undefined,
        VELMORA_TEST_VOICE_TIMEOUT_MS: '1500',
      },
    });
    await app.waitForPage();
  });
  after(async () => {
    if (app) await app.quit();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('status, voices, speech and transcription', async () => {
    assert.deepEqual(await app.invoke('check_voice_availability'), {
      ok: true,
      value: {
        whisper_available: true,
        piper_available: true,
        whisper_model: join(dir, 'ggml-base.bin'),
        piper_model: join(dir, 'stimme.onnx'),
        openai_available: false,
      },
    });
    await app.waitForLine(/^🎤 Voice-Status: Whisper=true, Piper=true, OpenAI=false$/);

    const voices = await app.invoke('get_tts_voices');
    assert.equal(voices.ok, true, JSON.stringify(voices));
    assert.equal(voices.value.length, 5);
    assert.deepEqual(voices.value.filter((v) => v.default).map((v) => v.id), ['kerstin']);
    assert.ok(voices.value.every((v) => v.available));

    // The WAV file comes by address: the page fetches it from its own origin, once (a file under
    // 512 KiB is one piece).
    const speech = await app.invoke('text_to_speech', { text: 'Hallo', voice: null });
    assert.equal(speech.ok, true, JSON.stringify(speech));
    assert.match(speech.value, /^\/_blob\/[0-9a-f-]{36}$/);
    const fetched = await app.execute(async (address) => {
      const get = async () => {
        const r = await fetch(`${address}/0`);
        return { status: r.status, bytes: Array.from(new Uint8Array(await r.arrayBuffer())) };
      };
      return [await get(), await get()];
    }, speech.value);
    assert.equal(fetched[0].status, 200);
    assert.equal(fetched[1].status, 404);
    const wav = Buffer.from(fetched[0].bytes);
    assert.equal(wav.length, 1044);
    assert.equal(wav.subarray(0, 4).toString(), 'RIFF');
    assert.equal(wav.readUInt32LE(40), 1000);
    await app.waitForLine(/^🔊 TTS \(Piper lokal\): 5 Zeichen → 1044 Bytes WAV$/);

    const audioBase64 = Buffer.from('\n Hallo \n Welt \n').toString('base64');
    assert.deepEqual(await app.invoke('transcribe_audio', { audioBase64, format: 'wav' }), { ok: true, value: 'Hallo Welt' });
    assert.deepEqual(await app.invoke('transcribe_audio', { audioBase64, format: '../x' }), {
      ok: false,
      error: 'Ungültiges Audioformat: ../x',
    });
  });

  test('a hung piper is ended at the shortened time-out', async () => {
    writeFileSync(join(dir, 'mode'), 'hang');
    const started = Date.now();
    assert.deepEqual(await app.invoke('text_to_speech', { text: 'Hallo' }), {
      ok: false,
      error: 'Piper Timeout nach 2s — Prozess hängt. Text zu lang oder Modell defekt?',
    });
    assert.ok(Date.now() - started < 15_000);
    // Killed and reaped: not even a zombie is left.
    const pid = readFileSync(join(dir, 'pid'), 'utf8').trim();
    await until('the hung piper is gone', () => !existsSync(`/proc/${pid}`), 5_000);
  });
});

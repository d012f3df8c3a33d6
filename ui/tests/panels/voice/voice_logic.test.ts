// Pure parts of the voice panel: level detection (RMS, end of an utterance, barge-in, the meter),
// the text read aloud, which message answers a spoken question, the conversation log, and the
// microphone's fallback and German failure messages.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { UiMessage } from '$lib/stores';
import {
  interruptsPlayback, levelIndicator, rmsLevel, utteranceEnd,
} from '../../../src/panels/voice/voice_activity';
import { speechText } from '../../../src/panels/voice/speech_text';
import { DEFAULT_VOICE_MODEL_FILE, answerAfter, appendLog, logLine } from '../../../src/panels/voice/voice_texts';
import type { LogEntry } from '../../../src/panels/voice/voice_texts';
import { FIRST_TIMEOUT, NO_MEDIA_API, SECOND_TIMEOUT, openMicrophone } from '../../../src/panels/voice/microphone';

afterEach(() => vi.useRealTimers());

/** Level samples every 100 ms from t=0: `speech` frames at 0.2, then the rest silent (0.01). */
const run = (frames: number[]) => frames.map((level, i) => ({ at: i * 100, level }));

describe('voice activity detection', () => {
  it('RMS of time-domain samples', () => {
    expect(rmsLevel([])).toBe(0);
    expect(rmsLevel([0.5, -0.5, 0.5, -0.5])).toBeCloseTo(0.5);
    expect(rmsLevel(new Float32Array([0.03, -0.03]))).toBeCloseTo(0.03);
  });

  it.each([
    ['speech then 1.9 s of silence ends after more than 1.8 s of silence', [0.2, 0.2, 0.2, ...Array(20).fill(0.01)], 2200],
    ['silence from the start ends once the silence exceeds 1.8 s', Array(25).fill(0), 1900],
    ['exactly 1.8 s of silence is not yet the end', [0.2, ...Array(19).fill(0.01)], null],
    ['speech in the pause restarts the silence', [0.2, ...Array(15).fill(0.01), 0.05, ...Array(20).fill(0.01)], 3600],
    ['the speech level itself counts as speech', [...Array(10).fill(0.03), ...Array(5).fill(0.0299)], null],
    ['steady speech never ends', Array(60).fill(0.1), null],
  ])('%s', (_name, levels, endsAt) => {
    expect(utteranceEnd(run(levels as number[]), 0)).toBe(endsAt);
  });

  it('an utterance never ends within 500 ms of listening, even after a long silence noted before', () => {
    // Frames that arrive with a silence already older than 1.8 s (a late first frame).
    expect(utteranceEnd([{ at: 0, level: 0 }, { at: 1900, level: 0 }], 1500)).toBeNull();
    expect(utteranceEnd([{ at: 0, level: 0 }, { at: 2001, level: 0 }], 1500)).toBe(2001);
  });

  it.each([
    [0.09, false],
    [0.0901, true],
    [0.05, false],
  ])('playback level %f interrupts: %s', (level, interrupts) => {
    expect(interruptsPlayback(level)).toBe(interrupts);
  });

  it.each([
    [0, 0, 0],
    [0.05, 0.5, 25],
    [0.2, 1, 100],
    [0.5, 1, 100],
  ])('level %f shows a dot of scale %f and a bar of %f %', (level, scale, percent) => {
    const meter = levelIndicator(level);
    expect(meter.scale).toBeCloseTo(scale);
    expect(meter.percent).toBeCloseTo(percent);
  });
});

describe('text read aloud', () => {
  it.each([
    ['Markdown, code and addresses go', '# Titel\n**fett** _kursiv_ ~x~ `npm i`\n```ts\nconst a = 1;\n```\nSiehe https://example.org/a?b=1 dort.',
      'Titel fett kursiv x Siehe dort.'],
    ['white space collapses', '  Eins\n\n\tZwei  ', 'Eins Zwei'],
    ['a plain http address goes too', 'Link: http://x.y/z und mehr', 'Link: und mehr'],
  ])('%s', (_name, answer, spoken) => {
    expect(speechText(answer)).toBe(spoken);
  });

  it('an answer over 600 characters is cut after its last sentence end beyond character 200', () => {
    const answer = `${'a'.repeat(300)}.${'b'.repeat(600)}`;
    expect(speechText(answer)).toBe(`${'a'.repeat(300)}.`);
  });

  it('with the last "." at position 150 the first 600 characters are spoken with "…"', () => {
    const answer = `${'a'.repeat(150)}.${'b'.repeat(749)}`;
    expect(answer).toHaveLength(900);
    expect(speechText(answer)).toBe(`${answer.slice(0, 600)}…`);
  });

  it('600 characters stay whole', () => {
    expect(speechText('c'.repeat(600))).toBe('c'.repeat(600));
  });
});

describe('answer to a spoken question', () => {
  const msg = (id: string, role: UiMessage['role'], content: string): UiMessage => ({ id, role, content, timestamp: new Date(0) });
  const older = msg('a0', 'assistant', 'Alte Antwort');
  const question = msg('q', 'user', 'Wie spät ist es?');

  it.each([
    ['the newest non-blank assistant message after the question, trimmed',
      [older, question, msg('a1', 'assistant', 'Erste'), msg('s', 'system', 'Hinweis'), msg('a2', 'assistant', '  Zweite  '), msg('a3', 'assistant', '  ')], 'Zweite'],
    ['no new answer: the previous answer is not spoken again', [older, question], null],
    ['the question left the list (a new session)', [older, msg('a1', 'assistant', 'Neu')], null],
    ['a system note after the question is no answer', [question, msg('s', 'system', 'Fehler: weg')], null],
  ])('%s', (_name, list, answer) => {
    expect(answerAfter(list as UiMessage[], 'q')).toBe(answer);
  });
});

describe('conversation log', () => {
  it('keeps the newest six entries and shows time, speaker and at most 120 characters', () => {
    let log: LogEntry[] = [];
    for (let i = 0; i < 8; i++) log = appendLog(log, { role: i % 2 ? 'assistant' : 'user', text: `t${i}`, at: new Date(2026, 0, 1, 9, 5) });
    expect(log.map((e) => e.text)).toEqual(['t2', 't3', 't4', 't5', 't6', 't7']);
    expect(logLine(log[0])).toEqual({ time: '09:05', who: 'Du:', text: 't2' });
    expect(logLine({ role: 'assistant', text: 'x'.repeat(121), at: new Date(2026, 0, 1, 14, 30) })).toEqual({
      time: '14:30', who: 'Claude:', text: `${'x'.repeat(120)}…`,
    });
  });

  it('the hint names the default voice of the backend table', () => {
    const table = readFileSync(resolve(process.cwd(), '../src/desktop/voice_table.hpp'), 'utf8');
    const first = /kTtsVoices\{\{\s*\{[^}]*"([^"]+\.onnx)"\}/.exec(table);
    expect(first?.[1]).toBe(DEFAULT_VOICE_MODEL_FILE);
  });
});

describe('microphone', () => {
  const stream = () => {
    const tracks = [{ stop: vi.fn() }];
    return { getTracks: () => tracks } as unknown as MediaStream;
  };
  const refusal = (name: string, message = '') => Object.assign(new Error(message), { name });
  const never = () => new Promise<MediaStream>(() => {});

  it('without a media-device API it fails at once', async () => {
    await expect(openMicrophone(undefined)).rejects.toThrow(NO_MEDIA_API);
  });

  it('asks for echo-cancelled 16 kHz audio first and falls back to plain audio', async () => {
    const granted = stream();
    const getUserMedia = vi.fn().mockRejectedValueOnce(refusal('OverconstrainedError')).mockResolvedValueOnce(granted);
    await expect(openMicrophone({ getUserMedia })).resolves.toBe(granted);
    expect(getUserMedia.mock.calls).toEqual([
      [{ audio: { echoCancellation: true, noiseSuppression: true, sampleRate: 16000 } }],
      [{ audio: true }],
    ]);
  });

  it.each([
    ['NotAllowedError', '', 'Mikrofon-Zugriff verweigert. Berechtigung im System-Setting prüfen.'],
    ['SecurityError', '', 'Mikrofon-Zugriff verweigert. Berechtigung im System-Setting prüfen.'],
    ['NotFoundError', '', 'Kein Mikrofon gefunden. Hardware angeschlossen? `arecord -l` prüft Geräte.'],
    ['OverconstrainedError', '', 'Kein Mikrofon gefunden. Hardware angeschlossen? `arecord -l` prüft Geräte.'],
    ['NotReadableError', '', 'Mikrofon blockiert (evtl. durch anderes Programm). Oder PipeWire/Pulse nicht erreichbar. `systemctl --user status pipewire` prüfen.'],
    ['AbortError', '', 'Mikrofon blockiert (evtl. durch anderes Programm). Oder PipeWire/Pulse nicht erreichbar. `systemctl --user status pipewire` prüfen.'],
    ['TypeError', 'kaputt', 'Mikrofon-Fehler: kaputt'],
    ['WeirdError', '', 'Mikrofon-Fehler: WeirdError'],
  ])('a second refusal %s (%s) reads as its message', async (name, message, text) => {
    const getUserMedia = vi.fn().mockRejectedValueOnce(refusal('NotFoundError')).mockRejectedValueOnce(refusal(name, message));
    await expect(openMicrophone({ getUserMedia })).rejects.toThrow(text);
  });

  it.each([
    ['the first request', [never], FIRST_TIMEOUT],
    ['the plain request', [() => Promise.reject(refusal('OverconstrainedError')), never], SECOND_TIMEOUT],
  ])('%s not answering within 8 s fails with its time-out text', async (_name, answers, text) => {
    vi.useFakeTimers();
    const getUserMedia = vi.fn();
    for (const answer of answers) getUserMedia.mockImplementationOnce(answer);
    const opened = openMicrophone({ getUserMedia });
    const failed = expect(opened).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(7999);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
  });

  it('a stream granted after its time-out is released', async () => {
    vi.useFakeTimers();
    const late = stream();
    let grant: (s: MediaStream) => void = () => {};
    const getUserMedia = vi.fn().mockImplementationOnce(() => new Promise<MediaStream>((r) => (grant = r)));
    const failed = expect(openMicrophone({ getUserMedia })).rejects.toThrow(FIRST_TIMEOUT);
    await vi.advanceTimersByTimeAsync(8000);
    await failed;
    grant(late);
    await Promise.resolve();
    expect(late.getTracks()[0].stop).toHaveBeenCalled();
  });
});

// The spoken conversation against stand-in audio ports and the test double of the program: the whole
// loop (listen, transcribe, ask, speak, listen again), what is skipped, the answer that belongs to
// the question, barge-in, failures, stopping; the turn it sends as this window's; the panel's texts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { VoiceAvailability } from '$lib/bridge';
import { currentSessionId, isProcessing, messages, resetTurnState } from '$lib/stores';
import { resetWriter, shouldWrite } from '$lib/stores/writer';
import { VoiceConversation } from '../../../src/panels/voice/conversation.svelte';
import { askAgent } from '../../../src/panels/voice/voice_turn';
import VoicePanel from '../../../src/panels/voice/VoicePanel.svelte';
import { PANEL_LOADERS } from '../../../src/main-page/drawer';
import type { Capture, Playback, VoiceIO } from '../../../src/panels/voice/voice_io';

/** Audio ports driven by the test: it sets the level, moves the clock and runs animation frames. */
class StandInAudio implements VoiceIO {
  level = 0;
  clock = 0;
  takes: (Blob | null)[] = [];
  recordings = 0;
  played: string[] = [];
  playback: { stop: ReturnType<typeof vi.fn>; end: () => void } | null = null;
  released = vi.fn();
  micFailure: Error | null = null;
  private frameHandlers = new Set<() => void>();

  async openCapture(): Promise<Capture> {
    if (this.micFailure) throw this.micFailure;
    return {
      level: () => this.level,
      record: () => {
        this.recordings++;
        let done: (b: Blob | null) => void = () => {};
        const finished = new Promise<Blob | null>((r) => (done = r));
        let stopped = false;
        return {
          stop: () => {
            if (stopped) return;
            stopped = true;
            done(this.takes.shift() ?? null);
          },
          finished,
        };
      },
      release: this.released,
    };
  }
  play(wav: string): Playback {
    this.played.push(wav);
    let end: () => void = () => {};
    const finished = new Promise<void>((r) => (end = r));
    const stop = vi.fn(() => end());
    this.playback = { stop, end };
    return { stop, finished };
  }
  frames(onFrame: () => void): () => void {
    this.frameHandlers.add(onFrame);
    return () => this.frameHandlers.delete(onFrame);
  }
  now = () => this.clock;
  toBase64 = async (blob: Blob) => `b64:${blob.size}`;

  /** Animation frames every 100 ms for `ms` at `level`. */
  async pass(ms: number, level: number): Promise<void> {
    this.level = level;
    for (let t = 0; t < ms; t += 100) {
      this.clock += 100;
      for (const f of [...this.frameHandlers]) f();
      await settle();
    }
  }
  get framesRunning(): number {
    return this.frameHandlers.size;
  }
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const take = (bytes: number) => new Blob([new Uint8Array(bytes)]);

let shell: FakeVelmora;
let logs: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  logs = vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = installFakeVelmora();
  resetTurnState();
  resetWriter(true);
  currentSessionId.set('s1');
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VELMORA__;
});

describe('conversation loop', () => {
  let audio: StandInAudio;
  let asked: string[];
  let answer: string | null;
  beforeEach(() => {
    audio = new StandInAudio();
    asked = [];
    answer = 'Es ist **zwölf** Uhr.';
    shell.reply('transcribe_audio', (a) => (a.audioBase64 === 'b64:1500' ? '  Wie spät ist es?  ' : 'x'));
    shell.reply('text_to_speech', 'V0FW');
  });
  const conversation = () => new VoiceConversation(audio, async (t) => (asked.push(t), answer));

  it('listens until the pause, transcribes, asks, reads the answer and listens again', async () => {
    const talk = conversation();
    audio.takes = [take(1500)];
    await talk.start();
    expect(talk.state).toBe('listening');
    await audio.pass(1000, 0.2);
    await audio.pass(1800, 0.01);
    expect(talk.state).toBe('listening');
    await audio.pass(100, 0.01);
    expect(talk.state).toBe('listening');
    await audio.pass(100, 0.01);
    await vi.waitFor(() => expect(talk.state).toBe('speaking'));
    expect(shell.callsOf('transcribe_audio')).toEqual([{ audioBase64: 'b64:1500', format: 'webm' }]);
    expect(asked).toEqual(['Wie spät ist es?']);
    expect(shell.callsOf('text_to_speech')).toEqual([{ text: 'Es ist zwölf Uhr.', voice: null }]);
    await vi.waitFor(() => expect(audio.played).toEqual(['V0FW']));
    expect(talk.log.map((e) => [e.role, e.text])).toEqual([['user', 'Wie spät ist es?'], ['assistant', 'Es ist **zwölf** Uhr.']]);

    audio.playback!.end();
    await vi.waitFor(() => expect(talk.state).toBe('listening'));
    expect(audio.recordings).toBe(2);
    talk.stop();
  });

  it.each([
    ['a recording under 1000 bytes', 999, '⏭️ Aufnahme zu kurz, übersprungen', 0],
    ['a one-character transcript', 1000, '⏭️ Leere Transkription, weiter zuhören', 1],
  ])('%s is dropped and listening resumes', async (_name, bytes, note, transcriptions) => {
    const talk = conversation();
    audio.takes = [take(bytes)];
    await talk.start();
    await audio.pass(2000, 0);
    await vi.waitFor(() => expect(audio.recordings).toBe(2));
    expect(talk.state).toBe('listening');
    expect(logs).toHaveBeenCalledWith(note);
    expect(shell.callsOf('transcribe_audio')).toHaveLength(transcriptions);
    expect(asked).toEqual([]);
    talk.stop();
  });

  it('no answer to the question: nothing is spoken and listening resumes', async () => {
    answer = null;
    const talk = conversation();
    audio.takes = [take(1500)];
    await talk.start();
    await audio.pass(2000, 0);
    await vi.waitFor(() => expect(audio.recordings).toBe(2));
    expect(asked).toHaveLength(1);
    expect(shell.callsOf('text_to_speech')).toEqual([]);
  });

  it('speaking loudly during playback stops it at once, and listening resumes', async () => {
    const talk = conversation();
    audio.takes = [take(1500)];
    await talk.start();
    await audio.pass(2000, 0);
    await vi.waitFor(() => expect(audio.playback).not.toBeNull());
    expect(talk.state).toBe('speaking');
    await audio.pass(100, 0.09);
    expect(audio.playback!.stop).not.toHaveBeenCalled();
    await audio.pass(100, 0.15);
    expect(audio.playback!.stop).toHaveBeenCalled();
    expect(logs).toHaveBeenCalledWith('⚡ Unterbrochen! (RMS: 0.150)');
    await vi.waitFor(() => expect(talk.state).toBe('listening'));
    talk.stop();
  });

  it('a failed transcription shows "Fehler: …" for 5 s and the conversation goes on', async () => {
    vi.useFakeTimers();
    shell.fail('transcribe_audio', 'whisper-cli Fehler: kaputt');
    const talk = conversation();
    audio.takes = [take(1500)];
    await talk.start();
    await audio.pass(2000, 0);
    await vi.waitFor(() => expect(talk.message).toBe('Fehler: whisper-cli Fehler: kaputt'));
    expect(errors).toHaveBeenCalledWith('Verarbeitung fehlgeschlagen:', 'whisper-cli Fehler: kaputt');
    expect(talk.active).toBe(true);
    expect(talk.state).toBe('listening');
    await vi.advanceTimersByTimeAsync(5000);
    expect(talk.message).toBeNull();
    talk.stop();
  });

  it('a microphone failure ends the start with its message; stop releases everything', async () => {
    audio.micFailure = new Error('Mikrofon-Zugriff verweigert. Berechtigung im System-Setting prüfen.');
    const failed = conversation();
    await failed.start();
    expect([failed.active, failed.state, failed.message]).toEqual([false, 'idle', 'Mikrofon-Zugriff verweigert. Berechtigung im System-Setting prüfen.']);

    audio.micFailure = null;
    const talk = conversation();
    await talk.start();
    expect(audio.framesRunning).toBe(1);
    talk.stop();
    await settle();
    expect([talk.active, talk.state]).toEqual([false, 'idle']);
    expect(audio.released).toHaveBeenCalledTimes(1);
    expect(audio.framesRunning).toBe(0);
    expect(logs).toHaveBeenCalledWith('🎙️ Gespräch beendet');
    expect(shell.callsOf('transcribe_audio')).toEqual([]);
  });
});

describe('a spoken question as a chat turn', () => {
  beforeEach(() => {
    shell
      .reply('save_message', null)
      .reply('send_message', 'Nachricht gesendet. Antwort folgt über Events.')
      .reply('create_session', (a) => ({
        id: 'new-1', title: a.title, message_count: 0, token_input: 0, token_output: 0, cost_usd: 0, created_at: '', updated_at: '',
      }));
  });
  const names = () => shell.calls.map((c) => (c.name === 'plugin:event|emit' ? `emit:${String(c.args.event)}` : c.name));

  it('makes a session when none is open, stores the question, claims the turn and answers what came after it', async () => {
    currentSessionId.set(null);
    messages.set([{ id: 'old', role: 'assistant', content: 'Alte Antwort', timestamp: new Date(0) }]);
    const answer = askAgent('Hallo Welt');
    await vi.waitFor(() => expect(shell.callsOf('send_message')).toHaveLength(1));
    expect(names()).toEqual(['create_session', 'emit:session-created', 'save_message', 'emit:turn-writer', 'send_message']);
    const saved = shell.callsOf('save_message')[0].message;
    expect([saved.session_id, saved.role, saved.content]).toEqual(['new-1', 'user', 'Hallo Welt']);
    expect(saved.id).toBe(get(messages).at(-1)!.id);
    expect(get(isProcessing)).toBe(true);
    expect(shouldWrite()).toBe(true);

    messages.update((l) => [...l, { id: 'a1', role: 'assistant', content: ' Hallo zurück ', timestamp: new Date() }]);
    shell.fire('all-stopped');
    await expect(answer).resolves.toBe('Hallo zurück');
    expect(shell.listenerCount('all-stopped')).toBe(0);
  });

  it('an answer that never comes gives none after 120 s; a failed send gives the claim back', async () => {
    vi.useFakeTimers();
    messages.set([{ id: 'old', role: 'assistant', content: 'Alte Antwort', timestamp: new Date(0) }]);
    const answer = askAgent('Noch da?');
    await vi.advanceTimersByTimeAsync(119999);
    let settled = false;
    void answer.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(answer).resolves.toBeNull();

    shell.fail('send_message', 'Bridge nicht verbunden');
    await expect(askAgent('Hallo')).rejects.toThrow('Bridge nicht verbunden');
    expect(get(isProcessing)).toBe(false);
    expect(shell.callsOf('plugin:event|emit').at(-1)).toMatchObject({ event: 'turn-writer', payload: { claimed: false } });
  });
});

describe('voice panel', () => {
  const status = (over: Partial<VoiceAvailability> = {}): VoiceAvailability => ({
    whisper_available: true, piper_available: true, whisper_model: '/m/ggml-base.bin', piper_model: '/m/v.onnx', openai_available: false, ...over,
  });
  const text = (id: string) => screen.queryByTestId(id)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

  it.each([
    ['speech-to-text missing', status({ whisper_available: false, whisper_model: 'Nicht gefunden' }), 'Whisper nicht verfügbar. Modell: Nicht gefunden', ['Whisper ✗', 'Piper ✓']],
    ['speech output missing', status({ piper_available: false, piper_model: 'Nicht gefunden' }), 'Piper-TTS nicht verfügbar. Modell: Nicht gefunden', ['Whisper ✓', 'Piper ✗']],
  ])('%s: the note, the badges and the model hint', async (_name, reply, note, badges) => {
    shell.reply('check_voice_availability', reply);
    render(VoicePanel, { io: new StandInAudio() });
    expect(screen.getByText('Voice-System wird geladen...')).toBeTruthy();
    await vi.waitFor(() => expect(text('voice-note')).toBe(note));
    expect([text('voice-badge-whisper'), text('voice-badge-piper')]).toEqual(badges);
    if (!reply.whisper_available) expect(text('voice-missing-whisper')).toBe('⚠️ Whisper-Modell nicht gefunden Lade ggml-base.bin in den models/ Ordner');
    if (!reply.piper_available) expect(text('voice-missing-piper')).toBe('⚠️ Piper-TTS-Modell nicht gefunden Lade de_DE-kerstin-low.onnx in den models/ Ordner');
    expect(screen.queryByTestId('voice-toggle')).toBeNull();
  });

  it('a failed status check says so', async () => {
    shell.fail('check_voice_availability', 'kein Dienst');
    render(VoicePanel, { io: new StandInAudio() });
    await vi.waitFor(() => expect(text('voice-note')).toBe('Voice-System nicht verfügbar: kein Dienst'));
  });

  it('the button waits for a running chat turn, starts and ends the conversation; hiding the panel ends it', async () => {
    shell.reply('check_voice_availability', status());
    const audio = new StandInAudio();
    isProcessing.set(true);
    const view = render(VoicePanel, { io: audio });
    await vi.waitFor(() => expect(screen.getByTestId('voice-toggle')).toBeTruthy());
    const button = screen.getByTestId('voice-toggle') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    isProcessing.set(false);
    await settle();
    expect(button.disabled).toBe(false);
    expect(text('voice-toggle')).toBe('🎙️ Gespräch starten');
    await fireEvent.click(button);
    await vi.waitFor(() => expect(text('voice-state')).toBe('🎤 Höre zu…'));
    expect(text('voice-toggle')).toBe('⏹ Gespräch beenden');
    isProcessing.set(true);
    await settle();
    expect(button.disabled).toBe(false);
    view.unmount();
    await settle();
    expect(audio.released).toHaveBeenCalledTimes(1);
    expect(audio.framesRunning).toBe(0);
  });

  it('the drawer loads the voice panel for its tab', async () => {
    expect((await PANEL_LOADERS.voice()).default).toBe(VoicePanel);
  });
});

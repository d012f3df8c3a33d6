// The spoken conversation: listen until the speaker pauses, transcribe, ask the agent, read the
// answer aloud (interrupted by speaking), and listen again while the conversation is active.

import { invoke } from '$lib/bridge';
import { errorText } from '../display_text';
import { speechText } from './speech_text';
import { interruptsPlayback, listenFrame } from './voice_activity';
import type { Listening } from './voice_activity';
import { askAgent } from './voice_turn';
import type { Capture, Playback, Recording, VoiceIO } from './voice_io';
import { ERROR_SHOWN_MS, MIN_RECORDING_BYTES, MIN_TRANSCRIPT_CHARS, appendLog } from './voice_texts';
import type { ConversationState, LogEntry } from './voice_texts';

export class VoiceConversation {
  active = $state(false);
  state = $state<ConversationState>('idle');
  level = $state(0);
  log = $state<LogEntry[]>([]);
  message = $state<string | null>(null);

  private capture: Capture | null = null;
  private recording: Recording | null = null;
  private playback: Playback | null = null;
  private abort: AbortController | null = null;
  private messageTimer: ReturnType<typeof setTimeout> | undefined;
  /** Counts conversations, so a loop of an ended one never goes on in a newer one. */
  private generation = 0;

  constructor(
    private readonly io: VoiceIO,
    private readonly ask: (transcript: string, abort: AbortSignal) => Promise<string | null> = askAgent,
  ) {}

  async start(): Promise<void> {
    if (this.active) return;
    this.active = true;
    this.message = null;
    this.log = [];
    this.state = 'connecting';
    this.abort = new AbortController();
    const generation = ++this.generation;
    console.log('🎙️ Gespräch gestartet');
    let capture: Capture;
    try {
      capture = await this.io.openCapture();
    } catch (err) {
      if (generation !== this.generation) return;
      this.message = errorText(err);
      this.active = false;
      this.state = 'idle';
      this.release();
      return;
    }
    if (!this.active || generation !== this.generation) {
      capture.release();
      return;
    }
    this.capture = capture;
    void this.run(generation);
  }

  /** Ends the conversation: the button, or the panel going away. */
  stop(): void {
    if (!this.active && this.state === 'idle') return;
    this.active = false;
    this.release();
    this.state = 'idle';
    this.level = 0;
    console.log('🎙️ Gespräch beendet');
  }

  /** Stops the answer being read out; listening resumes. */
  interrupt(): void {
    this.playback?.stop();
  }

  private release(): void {
    this.abort?.abort();
    this.playback?.stop();
    this.playback = null;
    this.recording?.stop();
    this.recording = null;
    this.capture?.release();
    this.capture = null;
  }

  private async run(generation: number): Promise<void> {
    const live = () => this.active && generation === this.generation;
    while (live() && this.capture) {
      let take: Blob | null;
      try {
        take = await this.listen(this.capture);
      } catch (err) {
        if (!live()) return;
        // The recorder itself failed: listening again would fail the same way.
        this.message = `Fehler: ${errorText(err)}`;
        this.stop();
        return;
      }
      if (!live()) return;
      if (!take) continue;
      try {
        await this.answer(take, live);
      } catch (err) {
        if (!live()) return;
        console.error('Verarbeitung fehlgeschlagen:', errorText(err));
        this.showBriefly(`Fehler: ${errorText(err)}`);
      }
    }
  }

  private async listen(capture: Capture): Promise<Blob | null> {
    this.state = 'listening';
    const recording = capture.record();
    this.recording = recording;
    let listening: Listening = { startedAt: this.io.now(), silenceSince: null };
    const cancel = this.io.frames(() => {
      if (this.state !== 'listening') return;
      this.level = capture.level();
      const step = listenFrame(listening, this.level, this.io.now());
      listening = step.state;
      if (step.ended) recording.stop();
    });
    try {
      return await recording.finished;
    } finally {
      cancel();
      if (this.recording === recording) this.recording = null;
    }
  }

  private async answer(take: Blob, live: () => boolean): Promise<void> {
    this.state = 'transcribing';
    if (take.size < MIN_RECORDING_BYTES) {
      console.log('⏭️ Aufnahme zu kurz, übersprungen');
      return;
    }
    const audioBase64 = await this.io.toBase64(take);
    const transcript = (await invoke('transcribe_audio', { audioBase64, format: 'webm' })).trim();
    if (transcript.length < MIN_TRANSCRIPT_CHARS) {
      console.log('⏭️ Leere Transkription, weiter zuhören');
      return;
    }
    if (!live()) return;
    this.log = appendLog(this.log, { role: 'user', text: transcript, at: new Date() });
    this.state = 'waiting';
    const answer = await this.ask(transcript, this.abort!.signal);
    if (!answer || !live()) return;
    this.log = appendLog(this.log, { role: 'assistant', text: answer, at: new Date() });
    const spoken = speechText(answer);
    this.state = 'speaking';
    if (spoken) await this.speak(spoken, live);
  }

  private async speak(text: string, live: () => boolean): Promise<void> {
    let audio: string;
    try {
      audio = await invoke('text_to_speech', { text, voice: null });
    } catch (err) {
      console.error('TTS fehlgeschlagen:', errorText(err));
      return;
    }
    const capture = this.capture;
    if (!live() || !capture) return;
    this.playback?.stop();
    const playback = this.io.play(audio);
    this.playback = playback;
    const cancel = this.io.frames(() => {
      if (this.state !== 'speaking' || this.playback !== playback) return;
      this.level = capture.level();
      if (interruptsPlayback(this.level)) {
        console.log(`⚡ Unterbrochen! (RMS: ${this.level.toFixed(3)})`);
        playback.stop();
      }
    });
    try {
      await playback.finished;
    } finally {
      cancel();
      if (this.playback === playback) this.playback = null;
    }
  }

  private showBriefly(text: string): void {
    clearTimeout(this.messageTimer);
    this.message = text;
    this.messageTimer = setTimeout(() => {
      if (this.message === text) this.message = null;
    }, ERROR_SHOWN_MS);
  }
}

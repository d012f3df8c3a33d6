// A dictation into the chat input: microphone, level meter, recorder, silence stop and the
// transcription by the backend. One per chat panel; `dispose` ends it with the panel.
import { invoke } from '$lib/bridge';
import { openDictationMicrophone } from './dictation_microphone';
import {
  TRANSCRIBING,
  TRANSCRIPT_ERROR_MS,
  blobToBase64,
  dictationLevel,
  microphoneFailureNote,
  silenceEnds,
  transcriptFailure,
  type SilenceClock,
} from './dictation';

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export class Dictation {
  recording = $state(false);
  level = $state(0);
  transcript = $state('');

  /** The microphone is being asked for (that may hang for seconds): the button shows it and cancels. */
  starting = $state(false);
  private attempt = 0;
  private disposed = false;
  private recorder: MediaRecorder | null = null;
  private context: AudioContext | null = null;
  private frame = 0;
  private clock: SilenceClock = { since: null };
  private errorTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly onText: (text: string) => void,
    private readonly onNote: (text: string) => void,
  ) {}

  toggle(): void {
    if (this.recording) this.stop();
    else if (this.starting) this.cancelStart();
    else void this.start();
  }

  /** Gives up a start still waiting for the microphone; a stream that comes later is released. */
  cancelStart(): void {
    if (!this.starting) return;
    this.attempt++;
    this.starting = false;
    console.log('🎤 Mikrofon-Start abgebrochen');
  }

  async start(): Promise<void> {
    if (this.recording || this.starting) return;
    this.starting = true;
    const mine = ++this.attempt;
    try {
      const stream = await openDictationMicrophone(typeof navigator === 'undefined' ? undefined : navigator.mediaDevices);
      if (this.disposed || mine !== this.attempt) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      this.begin(stream);
    } catch (err) {
      if (mine !== this.attempt) return; // cancelled: the user no longer waits for it
      console.error('Mikrofon-Start fehlgeschlagen:', messageOf(err));
      this.recording = false;
      this.onNote(microphoneFailureNote(err));
    } finally {
      if (mine === this.attempt) this.starting = false;
    }
  }

  private begin(stream: MediaStream): void {
    const chunks: Blob[] = [];
    try {
      this.context = new AudioContext();
      const analyser = this.context.createAnalyser();
      analyser.fftSize = 256;
      this.context.createMediaStreamSource(stream).connect(analyser);
      const bins = new Uint8Array(analyser.frequencyBinCount);
      // The web view picks its own container when it cannot record WebM.
      const options = MediaRecorder.isTypeSupported('audio/webm') ? { mimeType: 'audio/webm' } : undefined;
      const recorder = new MediaRecorder(stream, options);
      recorder.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) chunks.push(e.data);
      };
      recorder.onstop = () => void this.finish(stream, chunks);
      this.recorder = recorder;
      recorder.start(100);
      this.recording = true;
      this.transcript = '';
      this.clock = { since: null };
      const loop = () => {
        if (!this.recording) return;
        analyser.getByteFrequencyData(bins);
        this.level = dictationLevel(bins);
        if (silenceEnds(this.clock, this.level, performance.now(), chunks.length > 0)) {
          console.log('🔇 VAD: Stille erkannt, stoppe Aufnahme');
          this.stop();
          return;
        }
        this.frame = requestAnimationFrame(loop);
      };
      this.frame = requestAnimationFrame(loop);
      console.log('🎤 Aufnahme gestartet (VAD aktiv)');
    } catch (err) {
      this.recorder = null;
      this.closeAnalysis();
      for (const track of stream.getTracks()) track.stop();
      throw err;
    }
  }

  stop(): void {
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
    this.recorder = null;
    cancelAnimationFrame(this.frame);
    this.closeAnalysis();
    if (this.recording) console.log('🎤 Aufnahme gestoppt');
    this.recording = false;
    this.level = 0;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelStart();
    clearTimeout(this.errorTimer);
    this.stop();
  }

  private closeAnalysis(): void {
    void this.context?.close().catch(() => {});
    this.context = null;
  }

  private async finish(stream: MediaStream, chunks: Blob[]): Promise<void> {
    try {
      await this.transcribe(new Blob(chunks, { type: 'audio/webm' }));
    } finally {
      for (const track of stream.getTracks()) track.stop();
    }
  }

  private async transcribe(blob: Blob): Promise<void> {
    this.transcript = TRANSCRIBING;
    try {
      const audioBase64 = await blobToBase64(blob);
      const text = await invoke('transcribe_audio', { audioBase64, format: 'webm' });
      if (text.trim() !== '') {
        console.log('📝 Transkript:', text.trim());
        this.onText(text);
      }
      this.transcript = '';
    } catch (err) {
      console.error('Transkription fehlgeschlagen:', messageOf(err));
      this.transcript = transcriptFailure(messageOf(err));
      clearTimeout(this.errorTimer);
      this.errorTimer = setTimeout(() => (this.transcript = ''), TRANSCRIPT_ERROR_MS);
    }
  }
}

// Dictation: the level, the silence stop, how a transcript joins the input, the failure notes,
// the Base64 of a recording and the microphone's fallback and time-out.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CAPTURE_UNSUPPORTED,
  blobToBase64,
  dictationLevel,
  microphoneFailureNote,
  silenceEnds,
  transcriptFailure,
  withTranscript,
} from '../../src/chat-extras/dictation';
import { NO_MEDIA_DEVICES, openDictationMicrophone } from '../../src/chat-extras/dictation_microphone';

describe('level and silence', () => {
  it('scales the mean bin by 1.5 and caps at 100', () => {
    expect(dictationLevel([])).toBe(0);
    expect(dictationLevel([10, 20])).toBe(22.5);
    expect(dictationLevel([255, 255])).toBe(100);
  });

  it('stops only after a chunk and more than 1500 ms below 15; a loud frame resets the clock', () => {
    const clock = { since: null as number | null };
    expect(silenceEnds(clock, 0, 0, false)).toBe(false);
    expect(silenceEnds(clock, 0, 5000, false)).toBe(false);
    expect(clock.since).toBeNull();
    expect(silenceEnds(clock, 14.9, 1000, true)).toBe(false);
    expect(silenceEnds(clock, 3, 2500, true)).toBe(false);
    expect(silenceEnds(clock, 15, 2600, true)).toBe(false);
    expect(clock.since).toBeNull();
    expect(silenceEnds(clock, 1, 3000, true)).toBe(false);
    expect(silenceEnds(clock, 1, 4500, true)).toBe(false);
    expect(silenceEnds(clock, 1, 4501, true)).toBe(true);
  });
});

describe('texts', () => {
  it.each([
    ['', ' Hallo Welt \n', 'Hallo Welt'],
    ['Bitte', 'prüfen', 'Bitte prüfen'],
    ['Bitte', '   ', 'Bitte'],
  ])('input %j with transcript %j', (input, transcript, expected) => {
    expect(withTranscript(input, transcript)).toBe(expected);
  });

  it('adds the capture hint only to an over-constrained request', () => {
    expect(microphoneFailureNote(new Error('kaputt'))).toBe('⚠️ Mikrofon-Zugriff fehlgeschlagen: kaputt');
    const over = Object.assign(new Error('zu eng'), { name: 'OverconstrainedError' });
    expect(microphoneFailureNote(over)).toContain(`⚠️ Mikrofon-Zugriff fehlgeschlagen: zu eng\n${CAPTURE_UNSUPPORTED}`);
  });

  it.each([
    ['the fallback that names its causes', new Error('Mikrofon-Zugriff fehlgeschlagen. Mögliche Ursachen:\n• PipeWire läuft nicht\nOriginal: x'), '⚠️ Mikrofon-Zugriff fehlgeschlagen. Mögliche Ursachen:\n• PipeWire läuft nicht\nOriginal: x'],
    ['a plain error', new Error('Gerät belegt\n'), '⚠️ Mikrofon-Zugriff fehlgeschlagen: Gerät belegt'],
  ])('says the prefix once for %s', (_, err, note) => {
    expect(microphoneFailureNote(err)).toBe(note);
  });

  it.each([
    ['whisper-cli Fehler: Modell fehlt\n', 'Fehler: whisper-cli: Modell fehlt'],
    ['Zeitüberschreitung', 'Fehler: Zeitüberschreitung'],
    ['  ffmpeg Fehler: kaputt \n\n', 'Fehler: ffmpeg: kaputt'],
  ])('a failed transcription %j shows %j', (message, shown) => {
    expect(transcriptFailure(message)).toBe(shown);
  });

  it('encodes a recording byte for byte', async () => {
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) % 256);
    const encoded = await blobToBase64(new Blob([bytes], { type: 'audio/webm' }));
    expect(Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0))).toEqual(bytes);
  });
});

describe('opening the microphone', () => {
  const stream = () => {
    const stop = vi.fn();
    return { s: { getTracks: () => [{ stop }] } as unknown as MediaStream, stop };
  };
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('a refused permission fails at once, without the fallback and its advice about audio libraries', async () => {
    const refused = Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' });
    const getUserMedia = vi.fn().mockRejectedValue(refused);
    const enumerateDevices = vi.fn().mockResolvedValue([{ kind: 'audioinput', deviceId: 'mic-1' }]);
    await expect(openDictationMicrophone({ getUserMedia, enumerateDevices })).rejects.toBe(refused);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(microphoneFailureNote(refused)).toBe('⚠️ Mikrofon-Zugriff fehlgeschlagen: Permission denied');
  });

  it('a start that hangs shows that it is starting, and a second click cancels it', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { Dictation } = await import('../../src/chat-extras/dictation.svelte');
    const late = stream();
    let grant: (s: MediaStream) => void = () => {};
    const getUserMedia = vi.fn(() => new Promise<MediaStream>((resolve) => (grant = resolve)));
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia, enumerateDevices: async () => [] } });
    try {
      const notes: string[] = [];
      const dictation = new Dictation(() => {}, (n) => notes.push(n));
      dictation.toggle();
      expect(dictation.starting).toBe(true);
      dictation.toggle();
      expect(dictation.starting).toBe(false);
      expect(dictation.recording).toBe(false);
      // The microphone answers after all: nobody waits for it any more, it is released.
      grant(late.s);
      await vi.waitFor(() => expect(late.stop).toHaveBeenCalled());
      expect(dictation.recording).toBe(false);
      expect(notes).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('fails without the media-device interface', async () => {
    await expect(openDictationMicrophone(undefined)).rejects.toThrow(NO_MEDIA_DEVICES);
  });

  it('falls back to the first audio input by its exact id', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { s } = stream();
    const getUserMedia = vi.fn().mockRejectedValueOnce(new Error('nein')).mockResolvedValueOnce(s);
    const enumerateDevices = vi.fn().mockResolvedValue([
      { kind: 'videoinput', deviceId: 'cam' },
      { kind: 'audioinput', deviceId: 'mic-2', label: 'Mikro' },
    ]);
    await expect(openDictationMicrophone({ getUserMedia, enumerateDevices })).resolves.toBe(s);
    expect(getUserMedia.mock.calls).toEqual([[{ audio: true }], [{ audio: { deviceId: { exact: 'mic-2' } } }]]);
  });

  it('times out, releases a late stream, and names the first error after the fallback fails', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const late = stream();
    let grant: (s: MediaStream) => void = () => {};
    const getUserMedia = vi
      .fn()
      .mockReturnValueOnce(new Promise<MediaStream>((resolve) => (grant = resolve)))
      .mockRejectedValueOnce(new Error('zweiter'));
    const opening = openDictationMicrophone({ getUserMedia, enumerateDevices: async () => [] });
    const failed = expect(opening).rejects.toThrow(
      'Mikrofon-Zugriff fehlgeschlagen. Mögliche Ursachen:\n• GStreamer-Plugins fehlen (gst-plugin-pipewire)\n' +
        '• PipeWire läuft nicht\n• App wurde nicht über den Nix-Wrapper gestartet\n' +
        'Original: getUserMedia Timeout nach 5000ms — GStreamer-Pipeline hängt',
    );
    await vi.advanceTimersByTimeAsync(5000);
    await failed;
    expect(getUserMedia.mock.calls[1]).toEqual([{ audio: {} }]);
    grant(late.s);
    await vi.advanceTimersByTimeAsync(0);
    expect(late.stop).toHaveBeenCalled();
  });
});

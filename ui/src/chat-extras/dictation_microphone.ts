// Opening the microphone for dictation: each request races a 5 s time-out; a refused plain audio
// request is retried with the first listed audio input (or empty constraints), and a second
// failure becomes a text naming what to check.

export const DICTATION_MIC_TIMEOUT_MS = 5000;
export const NO_MEDIA_DEVICES = 'MediaDevices API nicht verfügbar — WebKitGTK braucht GStreamer + PipeWire';

type Devices = Pick<MediaDevices, 'getUserMedia'> & Partial<Pick<MediaDevices, 'enumerateDevices'>>;

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

function requestWithTimeout(devices: Devices, constraints: MediaStreamConstraints, ms: number): Promise<MediaStream> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timedOut = false;
  const request = devices.getUserMedia(constraints);
  // A stream granted after the time-out is released at once, so the device does not stay busy.
  request.then(
    (stream) => {
      if (timedOut) for (const track of stream.getTracks()) track.stop();
    },
    () => {},
  );
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(`getUserMedia Timeout nach ${ms}ms — GStreamer-Pipeline hängt`));
    }, ms);
  });
  return Promise.race([request, timeout]).finally(() => clearTimeout(timer));
}

/** Opens the microphone or throws the error to show. */
export async function openDictationMicrophone(
  devices: Devices | undefined,
  timeoutMs = DICTATION_MIC_TIMEOUT_MS,
): Promise<MediaStream> {
  if (!devices?.getUserMedia) throw new Error(NO_MEDIA_DEVICES);
  let first: unknown;
  try {
    return await requestWithTimeout(devices, { audio: true }, timeoutMs);
  } catch (err) {
    first = err;
    // A refusal is the user's (or the program's) answer: another device would be refused too, and
    // advice about audio plug-ins would mislead.
    if ((err as { name?: string } | null)?.name === 'NotAllowedError') throw err;
    console.warn('getUserMedia({audio:true}) fehlgeschlagen, versuche Fallback:', messageOf(err));
  }
  try {
    const all = devices.enumerateDevices ? await devices.enumerateDevices() : [];
    const input = all.find((d) => d.kind === 'audioinput' && d.deviceId);
    let constraints: MediaStreamConstraints = { audio: {} };
    if (input) {
      console.log('Audio-Device gefunden:', input.label || input.deviceId);
      constraints = { audio: { deviceId: { exact: input.deviceId } } };
    }
    return await requestWithTimeout(devices, constraints, timeoutMs);
  } catch {
    const failure = new Error(
      [
        'Mikrofon-Zugriff fehlgeschlagen. Mögliche Ursachen:',
        '• GStreamer-Plugins fehlen (gst-plugin-pipewire)',
        '• PipeWire läuft nicht',
        '• App wurde nicht über den Nix-Wrapper gestartet',
        `Original: ${messageOf(first)}`,
      ].join('\n'),
    );
    // The first refusal's kind decides the hint shown with the message.
    if (first instanceof Error || (first && typeof first === 'object')) failure.name = (first as Error).name ?? 'Error';
    throw failure;
  }
}

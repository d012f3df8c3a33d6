// Opening the microphone: each request races a time-out, a refused echo-cancelled 16 kHz request is
// retried with plain audio, and every failure becomes a German message saying what to check.

import { MIC_TIMEOUT_MS } from './voice_texts';

export const NO_MEDIA_API =
  'Mikrofon-API nicht verfügbar. Auf NixOS: PipeWire + gst-plugins-pipewire im Nix-Wrapper prüfen. Siehe nix/default.nix → runtimeDeps.';
export const FIRST_TIMEOUT =
  'Mikrofon antwortet nicht (Timeout 8s). Typisch für NixOS wenn gst-plugin-pipewire, pipewire-pulse oder eine Policy-Datei fehlt. Prüfen: `pactl info` im Terminal.';
export const SECOND_TIMEOUT = 'Mikrofon antwortet nicht (Timeout 8s). Audio-Backend hängt.';

class MicTimeout extends Error {}

function withTimeout(request: Promise<MediaStream>, ms: number): Promise<MediaStream> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let timedOut = false;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      reject(new MicTimeout());
    }, ms);
  });
  // A stream granted after the time-out is released at once, so the device does not stay busy.
  request.then(
    (stream) => {
      if (timedOut) for (const track of stream.getTracks()) track.stop();
    },
    () => {},
  );
  return Promise.race([request, timeout]).finally(() => clearTimeout(timer));
}

/** The message for a refused microphone request, by the error's name. */
export function microphoneErrorMessage(err: unknown): string {
  const e = (err ?? {}) as { name?: string; message?: string };
  switch (e.name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 'Mikrofon-Zugriff verweigert. Berechtigung im System-Setting prüfen.';
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'Kein Mikrofon gefunden. Hardware angeschlossen? `arecord -l` prüft Geräte.';
    case 'NotReadableError':
    case 'AbortError':
      return 'Mikrofon blockiert (evtl. durch anderes Programm). Oder PipeWire/Pulse nicht erreichbar. `systemctl --user status pipewire` prüfen.';
    default:
      return `Mikrofon-Fehler: ${e.message || e.name || 'unbekannt'}`;
  }
}

/** Opens the microphone or throws an Error carrying the message to show. */
export async function openMicrophone(
  devices: Pick<MediaDevices, 'getUserMedia'> | undefined,
  timeoutMs = MIC_TIMEOUT_MS,
): Promise<MediaStream> {
  if (!devices?.getUserMedia) throw new Error(NO_MEDIA_API);
  let first: unknown;
  try {
    return await withTimeout(
      devices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, sampleRate: 16000 } }),
      timeoutMs,
    );
  } catch (err) {
    if (err instanceof MicTimeout) throw new Error(FIRST_TIMEOUT);
    first = err;
  }
  try {
    return await withTimeout(devices.getUserMedia({ audio: true }), timeoutMs);
  } catch (err) {
    if (err instanceof MicTimeout) throw new Error(SECOND_TIMEOUT);
    throw new Error(microphoneErrorMessage(err ?? first));
  }
}

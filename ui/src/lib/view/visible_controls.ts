// Names and texts from outside may carry invisible bidirectional controls: a right-to-left
// override (U+202E) makes "txt.exe" read "exe.txt" even inside its own isolated run. Such
// controls are shown as what they are, "[U+202E]", and so lose their effect.

const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** The text with every bidirectional control replaced by its visible code point, e.g. "[U+202E]". */
export function visibleControls(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `[U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}]`);
}

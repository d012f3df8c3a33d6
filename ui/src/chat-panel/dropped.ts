// Files dropped onto the chat: each becomes one Markdown part of the input text (images inline as
// data URLs, text files fenced, large files refused), nothing is sent.

import { formatBytes } from '$lib/view/format';
import { fenceLanguage } from './text';

export const MAX_DROPPED_TEXT_BYTES = 500000;

function readAs(file: File, how: 'text' | 'dataUrl'): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error ?? new Error('Lesefehler'));
    if (how === 'text') reader.readAsText(file);
    else reader.readAsDataURL(file);
  });
}

async function describeFile(file: File): Promise<string> {
  try {
    if (file.type.startsWith('image/')) {
      const url = await readAs(file, 'dataUrl');
      return `📎 **${file.name}** (${formatBytes(file.size)}, ${file.type})\n\n![${file.name}](${url})`;
    }
    if (file.size > MAX_DROPPED_TEXT_BYTES) {
      return `📎 **${file.name}** (${formatBytes(file.size)}) — Datei zu groß für direkten Chat (max 500KB). Bitte über Dateipfad referenzieren.`;
    }
    const text = await readAs(file, 'text');
    return `📎 **${file.name}** (${formatBytes(file.size)})\n\`\`\`${fenceLanguage(file.name)}\n${text}\n\`\`\``;
  } catch (err) {
    return `📎 **${file.name}** — Fehler beim Lesen: ${(err as Error)?.message ?? String(err)}`;
  }
}

/** The input text for dropped files, or null when there were none. */
export async function droppedFilesText(files: File[]): Promise<string | null> {
  if (files.length === 0) return null;
  const parts: string[] = [];
  for (const file of files) parts.push(await describeFile(file));
  const count = files.length > 1 ? `${files.length} Dateien` : 'Datei';
  return `Ich habe dir ${count} in den Chat gezogen. Analysiere bitte:\n\n${parts.join('\n\n---\n\n')}`;
}

/** A PNG data URL as the file it stands for, so a screenshot reaches the input like a dropped image. */
export function screenshotFile(dataUrl: string, name = 'screenshot.png'): File | null {
  const match = /^data:(image\/[\w.+-]+);base64,(.*)$/s.exec(dataUrl);
  if (!match) return null;
  let binary: string;
  try {
    binary = atob(match[2]);
  } catch {
    return null;
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new File([bytes], name, { type: match[1] });
}

// File mentions in chat input: finding "@path#range" mentions, expanding them into fenced file
// contents for the agent, and what the input watcher shows (slash palette, mention pop-up).

import { invoke } from '$lib/bridge';
import { extensionOf } from './text';

const MENTION = /@([\w.\-/]+)(#\d+(?:-\d+)?)?/g;

/** Replaces each readable mention by a fenced block with the file's content; others stay as typed. */
export async function expandFileMentions(text: string): Promise<string> {
  let result = text;
  // Searching on after the last inserted block keeps a mention inside a file's content untouched.
  let cursor = 0;
  for (const match of [...text.matchAll(MENTION)]) {
    const mention = match[0];
    const path = match[1];
    const range = match[2] ? match[2].slice(1) : null;
    try {
      const filePath = path.startsWith('/') ? path : await invoke('resolve_file_path', { relativePath: path });
      const content = await invoke('read_file_content', { filePath, lineRange: range });
      const block = `\n\`\`\`${extensionOf(path)} (${path})\n${content}\n\`\`\`\n`;
      const at = result.indexOf(mention, cursor);
      if (at >= 0) {
        result = result.slice(0, at) + block + result.slice(at + mention.length);
        cursor = at + block.length;
      }
    } catch {
      // An unresolvable or unreadable mention is sent as typed.
    }
  }
  return result;
}

export interface InputState {
  slashQuery: string | null;
  mentionQuery: string | null;
}

/** What the input shows for a text: the slash palette's query and the mention pop-up's query. */
export function watchInput(text: string): InputState {
  const slashQuery = text.startsWith('/') ? text.slice(1) : null;
  const m = /@([\w.\-/]+)$/.exec(text);
  return { slashQuery, mentionQuery: m ? m[1] : null };
}

/** Replaces everything from the last "@" by the chosen file's relative path and a blank. */
export function chooseMention(input: string, relativePath: string): string {
  const at = input.lastIndexOf('@');
  return (at >= 0 ? input.slice(0, at) : input) + '@' + relativePath + ' ';
}

// Pure text helpers of the chat panel and the session list: titles, dates, costs, paths,
// fence languages and file icons of mentions and dropped files.

import { ageBelowOneDay, formatClock, germanDate, germanDayMonth } from '$lib/view/format';

/** Title of a session started by the first send: "Session 14.12.2026 19:45". */
export function autoSessionTitle(now: Date = new Date()): string {
  return `Session ${germanDate(now)} ${formatClock(now)}`;
}

/** "gerade eben", "vor 5 Min", "vor 3 Std", "gestern", else "14.12.". */
export function relativeTime(iso: string, now: Date = new Date()): string {
  const then = new Date(iso);
  const seconds = (now.getTime() - then.getTime()) / 1000;
  const recent = ageBelowOneDay(seconds);
  if (recent !== null) return recent;
  if (seconds < 172800) return 'gestern';
  return germanDayMonth(then);
}

/** Cost of a session row: nothing for 0, "0.5¢" below a cent, else "1,23$". */
export function sessionCost(cost: number): string {
  if (!cost || cost <= 0) return '';
  if (cost < 0.01) return `${(cost * 100).toFixed(1)}¢`;
  return `${cost.toFixed(2).replace('.', ',')}$`;
}

/** A path of more than three "/"-parts becomes ".../" + its last part. */
export function shortPath(path: string): string {
  const parts = path.split('/');
  return parts.length > 3 ? `.../${parts[parts.length - 1]}` : path;
}

const FENCES: Record<string, string> = {
  ts: 'typescript',
  js: 'javascript',
  py: 'python',
  rs: 'rust',
  svelte: 'svelte',
  html: 'html',
  css: 'css',
  json: 'json',
  yaml: 'yaml',
  yml: 'yaml',
  toml: 'toml',
  md: 'markdown',
  sh: 'bash',
  sql: 'sql',
  php: 'php',
  nix: 'nix',
  xml: 'xml',
  vue: 'vue',
  tsx: 'tsx',
  jsx: 'jsx',
  go: 'go',
  java: 'java',
};

/** The text after the last "." of a name; the whole name when it has none. */
export function extensionOf(name: string): string {
  const i = name.lastIndexOf('.');
  return i >= 0 ? name.slice(i + 1) : name;
}

/** Fence language of a dropped file: known extensions by table, any other as it is. */
export function fenceLanguage(name: string): string {
  const ext = extensionOf(name);
  return Object.prototype.hasOwnProperty.call(FENCES, ext.toLowerCase()) ? FENCES[ext.toLowerCase()] : ext;
}

const FILE_ICONS: Record<string, string> = {
  rs: '🦀',
  ts: '📘',
  js: '📙',
  css: '🎨',
  html: '🌐',
  json: '📋',
  md: '📝',
  toml: '⚙️',
  yml: '📄',
  yaml: '📄',
  sql: '🗃️',
  sh: '🐚',
  nix: '❄️',
  py: '🐍',
  go: '🔵',
  svelte: '🟠',
};

export function fileIcon(name: string): string {
  const i = name.lastIndexOf('.');
  const ext = i >= 0 ? name.slice(i + 1) : '';
  return Object.prototype.hasOwnProperty.call(FILE_ICONS, ext) ? FILE_ICONS[ext] : '📄';
}

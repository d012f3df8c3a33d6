// What a tool card shows for a call: its kind (which card, icon, whether it folds when done) and
// the one-line subtitle taken from the call's input.

export type ToolKindName = 'mcp' | 'edit' | 'read' | 'bash' | 'search' | 'web' | 'task' | 'todo' | 'generic';

export interface ToolKind {
  kind: ToolKindName;
  icon: string;
  label: string;
  collapseWhenDone: boolean;
}

const KINDS: Record<string, [ToolKindName, string, boolean]> = {
  edit: ['edit', '✏️', false],
  write: ['edit', '✏️', false],
  multiedit: ['edit', '✏️', false],
  notebookedit: ['edit', '✏️', false],
  read: ['read', '📖', true],
  notebookread: ['read', '📖', true],
  bash: ['bash', '🖥️', true],
  bashoutput: ['bash', '🖥️', true],
  killshell: ['bash', '🖥️', true],
  grep: ['search', '🔍', true],
  glob: ['search', '📁', true],
  webfetch: ['web', '🌐', true],
  websearch: ['web', '🔎', true],
  task: ['task', '👥', false],
  todowrite: ['todo', '📋', true],
};

export function toolKind(tool: string): ToolKind {
  const name = (tool ?? '').toLowerCase();
  if (name.startsWith('mcp__')) return { kind: 'mcp', icon: '🛠️', label: tool, collapseWhenDone: true };
  const known = Object.prototype.hasOwnProperty.call(KINDS, name) ? KINDS[name] : undefined;
  if (known) return { kind: known[0], icon: known[1], label: tool, collapseWhenDone: known[2] };
  return { kind: 'generic', icon: '⚙️', label: tool || 'Tool', collapseWhenDone: true };
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

function lastTwoSegments(path: string): string {
  return path.split('/').filter((s) => s !== '').slice(-2).join('/');
}

/** Cut at 57 characters plus "…" when longer than 60 (characters, not UTF-16 units). */
function cut60(s: string): string {
  const chars = Array.from(s);
  return chars.length > 60 ? chars.slice(0, 57).join('') + '…' : s;
}

export function toolSubtitle(tool: string, input: Record<string, unknown> | null | undefined): string {
  const name = (tool ?? '').toLowerCase();
  const i = input ?? {};
  const path = text(i.file_path) ?? text(i.path) ?? text(i.notebook_path);
  if (path !== undefined) {
    let s = lastTwoSegments(path);
    if ((name === 'read' || name === 'notebookread') && typeof i.offset === 'number' && typeof i.limit === 'number') {
      s += `:${i.offset}-${i.offset + i.limit - 1}`;
    }
    return s;
  }
  if (name.startsWith('mcp__')) return '';
  switch (name) {
    case 'bash':
    case 'bashoutput': {
      const cmd = text(i.command) ?? text(i.bash_id);
      return cmd ? cut60(cmd) : '';
    }
    case 'grep': {
      if (typeof i.pattern !== 'string') return '';
      const where = text(i.path) ?? text(i.glob);
      return `"${i.pattern}"` + (where ? ` in ${where}` : '');
    }
    case 'glob':
      return text(i.pattern) ?? '';
    case 'webfetch':
      return text(i.url) ?? '';
    case 'websearch':
      return text(i.query) ?? '';
    case 'task':
      return text(i.description) ?? text(i.subagent_type) ?? '';
    case 'todowrite':
      if (Array.isArray(i.todos)) {
        const done = i.todos.filter((t) => t && typeof t === 'object' && (t as { status?: unknown }).status === 'completed').length;
        return `${done}/${i.todos.length} erledigt`;
      }
      return '';
    default:
      return '';
  }
}

/** Whether a card starts open: running and failed calls do, finished ones unless their kind folds. */
export function defaultOpen(kind: ToolKind, status: 'running' | 'done' | 'error'): boolean {
  if (kind.kind === 'edit') return true;
  if (status === 'running' || status === 'error') return true;
  return !kind.collapseWhenDone;
}

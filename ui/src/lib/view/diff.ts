// The line diff of a file change: a longest-common-subsequence table over the two line lists,
// merged into one list of unchanged, added and removed lines, and the compact view around changes.
// The table needs (old lines + 1) x (new lines + 1) cells; above DIFF_CELL_BUDGET the caller shows
// the line counts and the new text instead (a huge lockfile would otherwise take gigabytes).

export type DiffLineType = 'unchanged' | 'added' | 'removed';

export interface DiffLine {
  type: DiffLineType;
  oldNo: number | null;
  newNo: number | null;
  text: string;
}

export interface DiffResult {
  lines: DiffLine[];
  added: number;
  removed: number;
  unchanged: number;
}

export type DiffOutcome = ({ tooLarge: false } & DiffResult) | { tooLarge: true; oldLines: number; newLines: number };

export const DIFF_CELL_BUDGET = 4_000_000;
export const COMPACT_CONTEXT = 3;
export const TOGGLE_THRESHOLD = 20;

function lcs(a: string[], b: string[]): string[] {
  const n = a.length;
  const m = b.length;
  const w = m + 1;
  const t = new Uint32Array((n + 1) * w);
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      t[i * w + j] = a[i - 1] === b[j - 1] ? t[(i - 1) * w + j - 1] + 1 : Math.max(t[(i - 1) * w + j], t[i * w + j - 1]);
    }
  }
  const seq: string[] = [];
  let i = n;
  let j = m;
  while (i > 0 && j > 0) {
    if (a[i - 1] === b[j - 1]) {
      seq.push(a[i - 1]);
      i--;
      j--;
    } else if (t[(i - 1) * w + j] > t[i * w + j - 1]) {
      i--;
    } else {
      j--;
    }
  }
  return seq.reverse();
}

export function diffLines(oldText: string, newText: string, budget = DIFF_CELL_BUDGET): DiffOutcome {
  const a = oldText.split('\n');
  const b = newText.split('\n');
  if ((a.length + 1) * (b.length + 1) > budget) return { tooLarge: true, oldLines: a.length, newLines: b.length };
  const seq = lcs(a, b);
  const lines: DiffLine[] = [];
  let ia = 0;
  let ib = 0;
  let k = 0;
  let added = 0;
  let removed = 0;
  let unchanged = 0;
  while (ia < a.length || ib < b.length) {
    if (k < seq.length && ia < a.length && a[ia] === seq[k]) {
      if (ib < b.length && b[ib] === seq[k]) {
        lines.push({ type: 'unchanged', oldNo: ia + 1, newNo: ib + 1, text: a[ia] });
        unchanged++;
        ia++;
        ib++;
        k++;
      } else {
        lines.push({ type: 'added', oldNo: null, newNo: ib + 1, text: b[ib] });
        added++;
        ib++;
      }
    } else if (ia < a.length && (k >= seq.length || a[ia] !== seq[k])) {
      lines.push({ type: 'removed', oldNo: ia + 1, newNo: null, text: a[ia] });
      removed++;
      ia++;
    } else if (ib < b.length) {
      lines.push({ type: 'added', oldNo: null, newNo: ib + 1, text: b[ib] });
      added++;
      ib++;
    } else {
      break; // unreachable for a true subsequence; guards against a loop that would never end
    }
  }
  return { tooLarge: false, lines, added, removed, unchanged };
}

/** A shown row: a diff line with its position in the merged list, or the separator "⋯". */
export type ShownRow = { kind: 'line'; index: number; line: DiffLine } | { kind: 'gap'; index: number };

/** Lines within COMPACT_CONTEXT positions of a change, with a gap row between non-adjacent ones. */
export function compactRows(lines: DiffLine[], context = COMPACT_CONTEXT): ShownRow[] {
  const show = new Uint8Array(lines.length);
  lines.forEach((l, i) => {
    if (l.type === 'unchanged') return;
    for (let j = Math.max(0, i - context); j <= Math.min(lines.length - 1, i + context); j++) show[j] = 1;
  });
  const rows: ShownRow[] = [];
  let last = -1;
  for (let i = 0; i < lines.length; i++) {
    if (!show[i]) continue;
    if (last >= 0 && i !== last + 1) rows.push({ kind: 'gap', index: i });
    rows.push({ kind: 'line', index: i, line: lines[i] });
    last = i;
  }
  return rows;
}

export function allRows(lines: DiffLine[]): ShownRow[] {
  return lines.map((line, index) => ({ kind: 'line', index, line }));
}

/** More than three "/"-parts (a leading "/" counts one): ".../" and the last two. */
export function shortFileName(name: string): string {
  const parts = name.split('/');
  return parts.length > 3 ? '.../' + parts.slice(-2).join('/') : name;
}

// Pure functions of the message view: the line diff, thinking folding, tool kinds and subtitles,
// the status-bar formatters and byte sizes.
import { describe, expect, it } from 'vitest';
import { compactRows, diffLines, shortFileName, type DiffLine } from '$lib/view/diff';
import { foldThinking } from '$lib/view/markdown';
import { defaultOpen, toolKind, toolSubtitle } from '$lib/view/tools';
import {
  ageBelowOneDay,
  clockTime,
  clockTimeMs,
  dateTime,
  formatBytes,
  formatClock,
  germanCount,
  germanDate,
  germanDateUnpadded,
  germanDayMonth,
  isoUtc,
  localDate,
  modeLabel,
  phaseLabel,
  shortModelName,
  statusBarCost,
  tokenTone,
  twoDigits,
  zeroPadded,
} from '$lib/view/format';

const sig = (lines: DiffLine[]) => lines.map((l) => `${l.type[0]}${l.oldNo ?? '_'}/${l.newNo ?? '_'}:${l.text}`);
const numbered = (n: number, change?: (i: number) => string | null) =>
  Array.from({ length: n }, (_, i) => change?.(i + 1) ?? `zeile ${i + 1}`).join('\n');

describe('diffLines', () => {
  it.each<[string, string, string, string[]]>([
    ['identical texts', 'a\nb', 'a\nb', ['u1/1:a', 'u2/2:b']],
    ['empty old text, two new lines', '', 'x\ny', ['r1/_:', 'a_/1:x', 'a_/2:y']],
    ['a changed middle line', 'a\nb\nc', 'a\nB\nc', ['u1/1:a', 'r2/_:b', 'a_/2:B', 'u3/3:c']],
    ['an inserted line', 'a\nc', 'a\nb\nc', ['u1/1:a', 'a_/2:b', 'u2/3:c']],
    ['a deleted line', 'a\nb\nc', 'a\nc', ['u1/1:a', 'r2/_:b', 'u3/2:c']],
    ['a repeated line moved', 'x\na\nx', 'a\nx\nx', ['r1/_:x', 'u2/1:a', 'u3/2:x', 'a_/3:x']],
  ])('%s', (_name, before, after, expected) => {
    const d = diffLines(before, after);
    if (d.tooLarge) throw new Error('unerwartet zu groß');
    expect(sig(d.lines)).toEqual(expected);
    expect(d.added).toBe(expected.filter((e) => e.startsWith('a')).length);
    expect(d.removed).toBe(expected.filter((e) => e.startsWith('r')).length);
  });

  it('above the cell budget it reports only the line counts', () => {
    expect(diffLines(numbered(3000), numbered(3001))).toEqual({ tooLarge: true, oldLines: 3000, newLines: 3001 });
    expect(diffLines('a\nb', 'a', 6).tooLarge).toBe(false); // (2+1) x (1+1) = 6 cells: still inside
    expect(diffLines('a\nb', 'a\nc', 8).tooLarge).toBe(true);
  });
});

describe('compactRows', () => {
  const shown = (before: string, after: string) => {
    const d = diffLines(before, after);
    if (d.tooLarge) throw new Error('zu groß');
    return compactRows(d.lines).map((r) => (r.kind === 'gap' ? '⋯' : `${r.line.type[0]}${r.line.oldNo ?? r.line.newNo}`));
  };

  it('identical texts show nothing', () => {
    expect(shown(numbered(30), numbered(30))).toEqual([]);
  });

  it('a change in line 50 of 100 shows lines 47 to 53 without a separator', () => {
    expect(shown(numbered(100), numbered(100, (i) => (i === 50 ? 'neu' : null)))).toEqual([
      'u47', 'u48', 'u49', 'r50', 'a50', 'u51', 'u52', 'u53',
    ]);
  });

  it('two changes 20 lines apart form two groups with one separator', () => {
    const rows = shown(numbered(60), numbered(60, (i) => (i === 10 || i === 30 ? 'neu' : null)));
    expect(rows.filter((r) => r === '⋯')).toHaveLength(1);
    expect(rows).toEqual(['u7', 'u8', 'u9', 'r10', 'a10', 'u11', 'u12', 'u13', '⋯', 'u27', 'u28', 'u29', 'r30', 'a30', 'u31', 'u32', 'u33']);
  });

  it('changes closer than the context merge into one group', () => {
    expect(shown(numbered(20), numbered(20, (i) => (i === 5 || i === 11 ? 'neu' : null)))).not.toContain('⋯');
  });
});

describe('shortFileName', () => {
  it.each([
    ['/a/b', '/a/b'],
    ['/a/b/c', '.../b/c'],
    ['a/b/c', 'a/b/c'],
    ['src/lib/view/diff.ts', '.../view/diff.ts'],
  ])('%s → %s', (name, short) => expect(shortFileName(name)).toBe(short));
});

describe('foldThinking', () => {
  const preamble = (n: number, first = 'Lass mich das ansehen.') => [first, ...Array.from({ length: n - 1 }, (_, i) => `Gedanke ${i + 2}`)];

  it('folds a five-line preamble before an empty line and a heading', () => {
    const text = [...preamble(5), '', '## Ergebnis', 'Alles gut.'].join('\n');
    const out = foldThinking(text);
    expect(out).toMatch(/^<div class="thinking-inline"><span class="thinking-label">💭<\/span><div class="thinking-text">Lass mich das ansehen\.&#10;Gedanke 2/);
    expect(out.endsWith('</div></div>\n\n## Ergebnis\nAlles gut.')).toBe(true);
  });

  it.each<[string, string]>([
    ['a four-line preamble', [...preamble(4), '', '## Ergebnis'].join('\n')],
    ['no answer line after the empty line', [...preamble(6), '', 'und weiter'].join('\n')],
    ['a start that is no preamble word', [...preamble(6, 'Ichthyologie ist toll'), '', '## X'].join('\n')],
    ['an existing inline block', '<div class="thinking-inline">x</div>\n' + [...preamble(6), '', '## X'].join('\n')],
  ])('leaves %s unchanged', (_name, text) => {
    expect(foldThinking(text)).toBe(text);
  });

  it.each(['Ich prüfe die Datei', 'OK, lass uns', 'Gut ich sehe', 'Also, zuerst', 'Jetzt check ich', 'Hmm.', 'Schauen wir mal'])(
    '"%s" opens a preamble',
    (first) => {
      expect(foldThinking([...preamble(5, first), '', '✅ Fertig'].join('\n'))).toContain('thinking-inline');
    },
  );

  it('escapes the preamble and keeps the text in front of it', () => {
    const out = foldThinking(['Vorwort', ...preamble(5, 'Let me see <b>&'), '', 'Das Ergebnis'].join('\n'));
    expect(out.startsWith('Vorwort\n\n<div class="thinking-inline">')).toBe(true);
    expect(out).toContain('Let me see &lt;b&gt;&amp;');
    expect(out.endsWith('\n\nDas Ergebnis')).toBe(true);
  });

  it('turns collapsible thinking blocks into inline blocks with the same text', () => {
    const text = 'Vor\n<details class="thinking-block"><summary>…</summary><div class="thinking-content">Denke &lt;nach&gt;</div></details>\nNach';
    expect(foldThinking(text)).toBe(
      'Vor\n<div class="thinking-inline"><span class="thinking-label">💭</span><div class="thinking-text">Denke &lt;nach&gt;</div></div>\nNach',
    );
  });
});

describe('toolKind', () => {
  it.each<[string, string, string, string, boolean]>([
    ['mcp__github__search', 'mcp', '🛠️', 'mcp__github__search', true],
    ['MultiEdit', 'edit', '✏️', 'MultiEdit', false],
    ['Write', 'edit', '✏️', 'Write', false],
    ['NotebookRead', 'read', '📖', 'NotebookRead', true],
    ['KillShell', 'bash', '🖥️', 'KillShell', true],
    ['Grep', 'search', '🔍', 'Grep', true],
    ['Glob', 'search', '📁', 'Glob', true],
    ['WebFetch', 'web', '🌐', 'WebFetch', true],
    ['WebSearch', 'web', '🔎', 'WebSearch', true],
    ['Task', 'task', '👥', 'Task', false],
    ['TodoWrite', 'todo', '📋', 'TodoWrite', true],
    ['Fancy', 'generic', '⚙️', 'Fancy', true],
    ['', 'generic', '⚙️', 'Tool', true],
    ['toString', 'generic', '⚙️', 'toString', true],
  ])('%s', (tool, kind, icon, label, collapse) => {
    expect(toolKind(tool)).toEqual({ kind, icon, label, collapseWhenDone: collapse });
  });

  it.each<[string, 'running' | 'done' | 'error', boolean]>([
    ['Read', 'running', true],
    ['Read', 'error', true],
    ['Read', 'done', false],
    ['Task', 'done', true],
    ['Edit', 'done', true],
  ])('%s %s starts open: %s', (tool, status, open) => {
    expect(defaultOpen(toolKind(tool), status)).toBe(open);
  });
});

describe('toolSubtitle', () => {
  const long = 'x'.repeat(61);
  it.each<[string, Record<string, unknown>, string]>([
    ['Read', { file_path: '/home/u/src/main.ts', offset: 10, limit: 5 }, 'src/main.ts:10-14'],
    ['Read', { file_path: '/main.ts', offset: '10', limit: 5 }, 'main.ts'],
    ['Edit', { path: 'a/b/c/d.ts' }, 'c/d.ts'],
    ['NotebookEdit', { notebook_path: '/n/x.ipynb' }, 'n/x.ipynb'],
    ['Bash', { command: long }, 'x'.repeat(57) + '…'],
    ['Bash', { command: 'y'.repeat(60) }, 'y'.repeat(60)],
    ['BashOutput', { bash_id: 'b1' }, 'b1'],
    ['Grep', { pattern: 'TODO' }, '"TODO"'],
    ['Grep', { pattern: 'TODO', glob: '*.ts' }, '"TODO" in *.ts'],
    ['Glob', { pattern: '**/*.svelte' }, '**/*.svelte'],
    ['WebFetch', { url: 'https://example.org' }, 'https://example.org'],
    ['WebSearch', { query: 'svelte stores' }, 'svelte stores'],
    ['Task', { description: 'Suche', subagent_type: 'Explore' }, 'Suche'],
    ['Task', { subagent_type: 'Explore' }, 'Explore'],
    ['mcp__srv__do', { arg: 1 }, ''],
    ['TodoWrite', { todos: [{ status: 'completed' }, { status: 'pending' }, { status: 'completed' }] }, '2/3 erledigt'],
    ['TodoWrite', { todos: 'kaputt' }, ''],
    ['Other', { file_path: undefined, thing: 1 }, ''],
  ])('%s %j', (tool, input, subtitle) => {
    expect(toolSubtitle(tool, input)).toBe(subtitle);
  });
});

describe('status bar texts', () => {
  it.each<[number, string]>([
    [70, 'normal'],
    [71, 'warn'],
    [90, 'warn'],
    [91, 'danger'],
  ])('%i %% is %s', (p, tone) => expect(tokenTone(p)).toBe(tone));

  it.each([
    ['claude-sonnet-4-5-20250929', 'sonnet-4-5'],
    ['opus', 'opus'],
    ['my-claude-model', 'my-model'],
    ['model-1234567', 'model-1234567'],
  ])('model %s → %s', (id, short) => expect(shortModelName(id)).toBe(short));

  it.each([
    [0, ''],
    [0.004, '0.4 ¢'],
    [0.0123, '0.012 $'],
    [1.5, '1.500 $'],
  ])('cost %f → "%s"', (cost, text) => expect(statusBarCost(cost)).toBe(text));

  it('token counts and clock times read as the German Intl formats do', () => {
    const counts = [0, 7, 999, 1000, 12_345, 160_000, 1_234_567, 2 ** 53 - 1, -1234, 1234.5, 2 ** 53, Infinity, NaN];
    const grouping = new Intl.NumberFormat('de-DE');
    expect(counts.map(germanCount)).toEqual(counts.map((n) => grouping.format(n)));
    expect(germanCount(160_000)).toBe('160.000');
    const clock = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' });
    const times = [new Date(2026, 3, 27, 0, 0), new Date(2026, 3, 27, 9, 5), new Date(2026, 3, 27, 23, 59, 59)];
    expect(times.map(formatClock)).toEqual(times.map((d) => clock.format(d)));
    expect(formatClock(new Date(2026, 3, 27, 9, 5))).toBe('09:05');
  });

  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'], [1024 * 1024, '1.0 MB'], [12.34 * 1024 * 1024, '12.3 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it('mode and phase labels', () => {
    expect(['solo', 'handlanger', 'experten', 'auto', 'quatsch'].map(modeLabel)).toEqual(['Solo', 'Handlanger', 'Experten', 'Auto', 'Solo']);
    expect((['idle', 'thinking', 'streaming', 'tool-use', 'subagent'] as const).map(phaseLabel)).toEqual(['', 'denkt', 'streamt', 'Tool', 'Subagent']);
  });
});

describe('date and time forms', () => {
  const may = new Date(2026, 4, 6, 7, 8, 9, 42);
  const december = new Date(2026, 11, 14, 19, 45, 30, 5);
  const broken = new Date('kein Datum');

  it.each<[string, (d: Date) => string | null, Date, string | null]>([
    ['formatClock', formatClock, may, '07:08'],
    ['formatClock', formatClock, december, '19:45'],
    ['clockTime', clockTime, may, '07:08:09'],
    ['clockTime', clockTime, broken, '--:--:--'],
    ['clockTimeMs', clockTimeMs, may, '07:08:09.042'],
    ['clockTimeMs', clockTimeMs, december, '19:45:30.005'],
    ['clockTimeMs', clockTimeMs, broken, '--:--:--.---'],
    ['dateTime', dateTime, may, '6.5.2026, 07:08:09'],
    ['dateTime', dateTime, broken, '-.-.----, --:--:--'],
    ['germanDateUnpadded', germanDateUnpadded, may, '6.5.2026'],
    ['germanDate', germanDate, may, '06.05.2026'],
    ['germanDate', germanDate, december, '14.12.2026'],
    ['germanDayMonth', germanDayMonth, may, '06.05.'],
    ['localDate', localDate, may, '2026-05-06'],
    ['localDate', localDate, december, '2026-12-14'],
    ['isoUtc', isoUtc, new Date(Date.UTC(2026, 4, 6, 7, 8, 9, 42)), '2026-05-06T07:08:09.042Z'],
    ['isoUtc', isoUtc, broken, null],
  ])('%s(%s) → %s', (_, form, date, text) => expect(form(date)).toBe(text));

  it('the hand-written forms read as the de-DE Intl forms they stand for', () => {
    const dates = [may, december, new Date(2026, 0, 1, 0, 0, 0), new Date(1999, 8, 30, 23, 59, 59)];
    expect(dates.map(clockTime)).toEqual(dates.map((d) => d.toLocaleTimeString('de-DE')));
    expect(dates.map(germanDateUnpadded)).toEqual(dates.map((d) => d.toLocaleDateString('de-DE')));
    expect(dates.map(dateTime)).toEqual(dates.map((d) => d.toLocaleString('de-DE')));
  });

  it.each([
    [-5, 'gerade eben'],
    [59, 'gerade eben'],
    [60, 'vor 1 Min'],
    [3599, 'vor 59 Min'],
    [3600, 'vor 1 Std'],
    [86399, 'vor 23 Std'],
    [86400, null],
    [NaN, null],
  ])('an age of %f s reads %s', (seconds, text) => expect(ageBelowOneDay(seconds)).toBe(text));

  it.each([
    [0, 2, '00'],
    [7, 2, '07'],
    [42, 2, '42'],
    [123, 2, '123'],
    [5, 3, '005'],
    [42, 3, '042'],
  ])('zero padding %i to %i digits → %s', (n, width, text) => {
    expect(zeroPadded(n, width)).toBe(text);
    if (width === 2) expect(twoDigits(n)).toBe(text);
  });
});

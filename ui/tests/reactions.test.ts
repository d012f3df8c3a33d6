// Reactions to tool calls and new sessions: the error key, the error tracking thresholds, and which
// calls a tool end or a session start makes in a writing and a non-writing window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { activeKnowledgeHints, monitorEvents } from '$lib/stores';
import { runReactions } from '$lib/stores/reactions';
import { computeErrorHash, installTurnReactions, trackToolError } from '../src/reactions';
import { normaliseError } from '../src/reactions/errorHash';

let shell: FakeVelmora;
let uninstall: (() => void) | null = null;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  shell = installFakeVelmora();
  shell.reply('save_monitor_event', null).reply('fire_hook', []);
  monitorEvents.set([]);
  activeKnowledgeHints.set([]);
});

afterEach(() => {
  uninstall?.();
  uninstall = null;
  delete window.__VELMORA__;
});

/** The Java-style string hash over UTF-16 code units, as an independent reference. */
function reference(s: string): string {
  let h = 0n;
  for (const c of s) for (let i = 0; i < c.length; i++) h = BigInt.asIntN(32, h * 31n + BigInt(c.charCodeAt(i)));
  return 'err_' + (h < 0n ? -h : h).toString(36);
}

describe('computeErrorHash', () => {
  it.each([
    ['Error at /tmp/a.rs line 12', 'error at <path> line <n>'],
    ['error at /home/x/b.rs line 99', 'error at <path> line <n>'],
    ['  Session 3fa85f64-5717-4562 failed\n\n  twice ', 'session <uuid>-<n> failed twice'],
    ['ABCDEF12-abcd: ok', '<uuid>: ok'],
    ['v1.2.3 at ./x', 'v<n>.<n>.<n> at .<path>'],
    ['', ''],
  ])('%j normalises to %j', (text, normal) => {
    expect(normaliseError(text)).toBe(normal);
  });

  it('gives one key for texts that differ only in paths, numbers, space and case', () => {
    expect(computeErrorHash('Error at /tmp/a.rs line 12')).toBe(computeErrorHash('error  at /home/x/b.rs line 99'));
    expect(computeErrorHash('Error at /tmp/a.rs line 12')).not.toBe(computeErrorHash('Error in /tmp/a.rs line 12'));
  });

  it.each([
    ['empty text', '', 'err_0'],
    ['one character', 'a', 'err_2p'],
    ['wraps past 32 bits', 'command not found: cargo', reference('command not found: cargo')],
    ['a negative hash uses its absolute value', 'no such file or directory', 'err_' + (1404612550).toString(36)],
    ['only the first 200 characters count', 'x'.repeat(200) + 'tail', reference('x'.repeat(200))],
  ])('%s', (_name, text, key) => {
    expect(computeErrorHash(text)).toBe(key);
  });

  it('the most negative 32-bit hash is written as its magnitude', () => {
    // "polygenelubricants" hashes to exactly -2^31.
    expect(computeErrorHash('polygenelubricants')).toBe('err_' + (2147483648).toString(36));
  });
});

describe('trackToolError', () => {
  it.each([
    ['second occurrence: counted only', [2, null], false],
    ['third occurrence: becomes an entry', [3, null], true],
    ['third with an entry already: nothing new', [3, 17], false],
    ['fifth without an entry: becomes one', [5, null], true],
  ] as const)('%s', async (_name, reply, saves) => {
    shell
      .reply('track_error', [...reply] as [number, number | null])
      .reply('auto_save_error_pattern', 42)
      .reply('set_error_kb_pattern', null);
    const output = 'bash: foo: command not found\n'.repeat(60);
    await trackToolError(output, 'Bash');

    const hash = computeErrorHash(output);
    expect(shell.callsOf('track_error')).toEqual([{ errorHash: hash, errorMessage: output.slice(0, 1000), tool: 'Bash' }]);
    if (saves) {
      expect(shell.callsOf('auto_save_error_pattern')).toEqual([
        { errorHash: hash, errorMessage: output.slice(0, 1000), tool: 'Bash', occurrenceCount: reply[0] },
      ]);
      expect(shell.callsOf('set_error_kb_pattern')).toEqual([{ errorHash: hash, kbPatternId: 42 }]);
      expect(get(monitorEvents).map((e) => [e.type, e.summary])).toEqual([['hook', `Auto-Pattern erstellt: KB #42 (${reply[0]}x Bash)`]]);
    } else {
      expect(shell.callsOf('auto_save_error_pattern')).toEqual([]);
      expect(get(monitorEvents)).toEqual([]);
    }
  });

  it('a failing save ends the procedure with its log line and links nothing', async () => {
    const warn = vi.spyOn(console, 'warn');
    shell.reply('track_error', [3, null]).fail('auto_save_error_pattern', 'MySQL weg');
    await trackToolError('boom', 'Bash');
    expect(warn).toHaveBeenCalledWith('Fehler-Tracking fehlgeschlagen:', 'MySQL weg');
    expect(shell.callsOf('set_error_kb_pattern')).toEqual([]);
  });
});

describe('installed reactions', () => {
  const names = () => shell.calls.map((c) => c.name).filter((n) => n !== 'save_monitor_event');

  it('a failed tool with output fires PostToolUse, detects the issue and tracks the error', async () => {
    uninstall = installTurnReactions({ presentation: false });
    shell
      .reply('detect_issue', { id: 'p1', name: 'Fehlendes Paket', description: 'd', new_approach: 'apt install' })
      .reply('track_error', [1, null]);
    await runReactions('toolEnded', { id: 't1', tool: 'Bash', success: false, output: 'E: fehlt' }, { writes: true });
    await flush();
    expect(names().sort()).toEqual(['detect_issue', 'fire_hook', 'track_error']);
    expect(shell.callsOf('fire_hook')).toEqual([
      { event: 'PostToolUse', summary: JSON.stringify({ tool: 'Bash', success: false, hasOutput: true }) },
    ]);
    expect(shell.callsOf('detect_issue')).toEqual([{ errorMessage: 'E: fehlt', context: 'Bash' }]);
    const ev = get(monitorEvents)[0];
    expect([ev.type, ev.summary, ev.details]).toEqual([
      'error',
      'Bekanntes Problem: Fehlendes Paket',
      { patternId: 'p1', beschreibung: 'd', loesung: 'apt install', toolId: 't1', tool: 'Bash', fehlerAuszug: 'E: fehlt' },
    ]);
  });

  it.each([
    ['a successful tool', { tool: 'Bash', success: true, output: 'ok' }],
    ['a failed tool without output', { tool: 'Bash', success: false, output: '' }],
  ])('%s fires only PostToolUse', async (_name, payload) => {
    uninstall = installTurnReactions({ presentation: false });
    await runReactions('toolEnded', payload, { writes: true });
    await flush();
    expect(names()).toEqual(['fire_hook']);
  });

  it('a window that does not write the turn makes no backend calls, but keeps fetching tool hints', async () => {
    uninstall = installTurnReactions({ presentation: false });
    shell.reply('get_tool_hints', [{ id: 7, title: 'npm ci statt install' }]);
    await runReactions('toolEnded', { tool: 'Bash', success: false, output: 'x' }, { writes: false });
    await runReactions('sessionCreated', { id: 's1' }, { writes: false });
    await runReactions('toolStarted', { id: 't', tool: 'Bash', input: { command: 'npm install' } }, { writes: false });
    await flush();
    expect(names()).toEqual(['get_tool_hints']);
    expect(shell.callsOf('get_tool_hints')).toEqual([{ tool: 'Bash', command: 'npm install' }]);
    expect(get(activeKnowledgeHints)).toEqual([{ id: 7, title: 'npm ci statt install' }]);
  });

  it('tool hints: file path as command, an empty list keeps the shown hints, the presentation window asks nothing', async () => {
    activeKnowledgeHints.set([{ id: 1, title: 'alt' }]);
    uninstall = installTurnReactions({ presentation: false });
    shell.reply('get_tool_hints', []);
    await runReactions('toolStarted', { tool: 'Read', input: { file_path: '/a/b.ts' } }, { writes: true });
    expect(shell.callsOf('get_tool_hints')).toEqual([{ tool: 'Read', command: '/a/b.ts' }]);
    expect(shell.callsOf('fire_hook')).toEqual([
      { event: 'PreToolUse', summary: JSON.stringify({ tool: 'Read', input: { file_path: '/a/b.ts' } }) },
    ]);
    expect(get(activeKnowledgeHints)).toEqual([{ id: 1, title: 'alt' }]);
    uninstall();

    uninstall = installTurnReactions({ presentation: true });
    await runReactions('toolStarted', { tool: 'Read', input: {} }, { writes: false });
    expect(shell.callsOf('get_tool_hints')).toHaveLength(1);
  });

  it('a new session fires SessionStart and records the proactive hints', async () => {
    uninstall = installTurnReactions({ presentation: false });
    shell.reply('get_session_hints', 'x'.repeat(10));
    await runReactions('sessionCreated', { id: 's9' }, { writes: true });
    await flush();
    expect(shell.callsOf('fire_hook')).toEqual([{ event: 'SessionStart', summary: JSON.stringify({ sessionId: 's9' }) }]);
    expect(shell.callsOf('get_session_hints')).toEqual([{ projectName: null }]);
    expect(get(monitorEvents).map((e) => [e.summary, e.details])).toEqual([['Proaktive KB-Hints geladen (~3 Token)', { hintSize: 10 }]]);
  });
});

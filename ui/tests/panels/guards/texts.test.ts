// The guard-rail, hooks and audit panels' pure rules: risk icons and counters, the live list's cap,
// which check offers the session allow, the test line, the form's argument objects, hook labels and
// grouping, the audit filters and relative times.
import { describe, expect, it } from 'vitest';
import type { AuditEntry, Hook } from '$lib/bridge';
import {
  addLiveCheck,
  emptyRuleForm,
  liveCheck,
  liveCommandText,
  offersQuickAllow,
  quickAllowRule,
  riskCounts,
  riskIcon,
  ruleToAdd,
  testCheck,
  testResultLine,
  type LiveCheck,
} from '../../../src/panels/guards/risk';
import { executionTime, groupHooks, hookEventLabel, newestFirst } from '../../../src/panels/guards/hooks';
import { auditActionIcon, auditCategoryIcon, auditTime, filterAudit, valueText } from '../../../src/panels/guards/audit';

const check = (over: Partial<LiveCheck> = {}): LiveCheck => ({
  tool: 'Bash', command: 'ls', risk: 'safe', allowed: true, needs_confirmation: false, timestamp: 0, ...over,
});

describe('guard-rail texts', () => {
  it.each([
    ['safe', '🟢'], ['moderate', '🟡'], ['critical', '🔴'], ['blocked', '⛔'], ['Safe', '⚪'], ['', '⚪'], ['toString', '⚪'],
  ])('risk %j shows %s', (risk, icon) => {
    expect(riskIcon(risk)).toBe(icon);
  });

  it('keeps the newest 50 checks, newest first, and counts them by risk', () => {
    let list: LiveCheck[] = [];
    for (let i = 0; i < 51; i++) list = addLiveCheck(list, check({ timestamp: i, risk: i % 2 ? 'critical' : 'safe' }));
    expect(list).toHaveLength(50);
    expect(list[0].timestamp).toBe(50);
    expect(list.at(-1)!.timestamp).toBe(1);
    expect(riskCounts(list)).toEqual({ total: 50, safe: 25, moderate: 0, critical: 25, blocked: 0 });
  });

  it('reads a payload with missing keys as a check that offers nothing', () => {
    const c = liveCheck({ command: 'x' });
    expect(c).toMatchObject({ tool: '', command: 'x', risk: '', allowed: false, needs_confirmation: false });
    expect(offersQuickAllow(c)).toBe(false);
  });

  it.each<[string, Partial<LiveCheck>, boolean]>([
    ['waits for confirmation', { risk: 'critical', allowed: false, needs_confirmation: true }, true],
    ['blocked', { risk: 'blocked', allowed: false, needs_confirmation: false }, false],
    ['denied by a rule', { risk: 'safe', allowed: false, needs_confirmation: false }, false],
    ['allowed by a rule', { risk: 'critical', allowed: true, needs_confirmation: false }, false],
    ['safe', { risk: 'safe', allowed: true, needs_confirmation: false }, false],
  ])('a check that is %s offers the quick allow: %s', (_, over, offered) => {
    expect(offersQuickAllow(check(over))).toBe(offered);
  });

  it('cuts the shown command after 60 characters', () => {
    expect(liveCommandText('a'.repeat(60))).toBe('a'.repeat(60));
    expect(liveCommandText('a'.repeat(61))).toBe(`${'a'.repeat(60)}...`);
  });

  it.each([
    [{ allowed: true, risk: 'moderate', matched_rule: 'r1' }, '🟡 MODERATE — Erlaubt'],
    [{ allowed: false, risk: 'critical', needs_confirmation: true, suggested_pattern: 'x' }, '🔴 CRITICAL — Bestätigung nötig'],
    [{ allowed: false, risk: 'blocked', reason: 'r' }, '⛔ BLOCKED — Blockiert'],
    [{ allowed: false, risk: 'safe', matched_rule: 'r2' }, '🟢 SAFE — Blockiert'],
  ])('test line of %j', (reply, line) => {
    expect(testResultLine(reply)).toBe(line);
  });

  it('sends an empty tool as null, and tests the pattern as a Bash command then', () => {
    const form = { ...emptyRuleForm(), pattern: 'npm install *', tool: '  ' };
    expect(ruleToAdd(form)).toEqual({ pattern: 'npm install *', tool: null, pathPattern: null, permissionType: 'permanent', action: 'allow' });
    expect(testCheck(form)).toEqual({ tool: 'Bash', command: 'npm install *', path: null });
    const deny = { pattern: 'x', tool: 'Edit', action: 'deny' as const, type: 'session' as const };
    expect(ruleToAdd(deny)).toEqual({ pattern: 'x', tool: 'Edit', pathPattern: null, permissionType: 'session', action: 'deny' });
    expect(testCheck(deny)).toEqual({ tool: 'Edit', command: 'x', path: null });
  });

  it('allows exactly the rated command for this session', () => {
    expect(quickAllowRule(check({ tool: 'Bash', command: 'git push origin dev' }))).toEqual({
      pattern: 'git push origin dev', tool: 'Bash', pathPattern: null, permissionType: 'session', action: 'allow',
    });
    expect(quickAllowRule(check({ tool: '' })).tool).toBeNull();
  });
});

describe('hook texts', () => {
  it.each([
    ['SessionStart', '🚀 Session-Start'], ['PreToolUse', '🔧 Vor Tool-Aufruf'], ['PostToolUse', '✅ Nach Tool-Aufruf'],
    ['BeforeCompacting', '📦 Vor Compacting'], ['AfterCompacting', '📦 Nach Compacting'], ['ContextFailure', '❌ Context-Fehler'],
    ['AgentStarted', '🤖 Agent-Start'], ['Custom', 'Custom'], ['constructor', 'constructor'],
  ])('event %s reads %s', (event, label) => {
    expect(hookEventLabel(event)).toBe(label);
  });

  it('groups hooks by event in the order the events first occur', () => {
    const hook = (name: string, event: string): Hook => ({ name, event, enabled: true, description: '' });
    const groups = groupHooks([hook('a', 'PostToolUse'), hook('b', 'SessionStart'), hook('c', 'PostToolUse')]);
    expect(groups.map((g) => [g.event, g.hooks.map((h) => h.name)])).toEqual([
      ['PostToolUse', ['a', 'c']],
      ['SessionStart', ['b']],
    ]);
  });

  it('shows execution times in German form, the raw text when it does not parse', () => {
    expect(executionTime(new Date(2026, 11, 18, 0, 34, 45).toISOString())).toBe('00:34:45');
    expect(executionTime(new Date(2026, 11, 18, 13, 5, 9).toISOString())).toBe('13:05:09');
    expect(executionTime('kaputt')).toBe('kaputt');
  });

  it('shows the log newest first without changing the reply', () => {
    const log = [1, 2, 3].map((n) => ({ timestamp: `t${n}`, event: 'E', hook_name: 'h', duration_ms: 0, success: true, summary: '' }));
    expect(newestFirst(log).map((e) => e.timestamp)).toEqual(['t3', 't2', 't1']);
    expect(log[0].timestamp).toBe('t1');
  });
});

describe('audit texts', () => {
  const entry = (id: string, category: string, auto = false): AuditEntry => ({
    id, timestamp: '2026-12-17T10:00:00+01:00', category, action: 'Create', item_id: id, item_name: id,
    old_value: null, new_value: null, reason: null, auto_corrected: auto, session_id: null,
  });
  const entries = [entry('g', 'GuardRail'), entry('p', 'Pattern', true), entry('m', 'MCP'), entry('s', 'Setting'), entry('x', 'Other', true)];

  it.each([
    ['all', ['g', 'p', 'm', 's', 'x']],
    ['auto', ['p', 'x']],
    ['GuardRail', ['g']],
    ['Pattern', ['p']],
    ['Hook', []],
    ['Setting', ['s']],
  ])('filter %s keeps %j', (filter, ids) => {
    expect(filterAudit(entries, filter).map((e) => e.id)).toEqual(ids);
  });

  it.each([
    ['GuardRail', '🛡️'], ['Pattern', '📋'], ['Hook', '🪝'], ['Skill', '🎯'], ['Setting', '⚙️'], ['MCP', '🔌'], ['Memory', '🧠'], ['X', '📦'],
  ])('category %s has icon %s', (category, icon) => {
    expect(auditCategoryIcon(category)).toBe(icon);
  });

  it.each([
    ['Create', '➕'], ['Update', '✏️'], ['Delete', '🗑️'], ['Enable', '✅'], ['Disable', '❌'], ['Remove', '•'],
  ])('action %s has icon %s', (action, icon) => {
    expect(auditActionIcon(action)).toBe(icon);
  });

  const now = new Date('2026-12-17T12:00:00Z');
  const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();
  it.each([
    [ago(59), 'gerade eben'],
    [ago(-5), 'gerade eben'],
    [ago(60), 'vor 1 Min'],
    [ago(59 * 60 + 59), 'vor 59 Min'],
    [ago(3600), 'vor 1 Std'],
    [ago(23 * 3600 + 3599), 'vor 23 Std'],
    [ago(25 * 3600), new Date(now.getTime() - 25 * 3600 * 1000).toLocaleDateString('de-DE')],
    ['kaputt', 'kaputt'],
  ])('%s reads %s', (timestamp, text) => {
    expect(auditTime(timestamp, now)).toBe(text);
  });

  it('shows a date in German form after a day', () => {
    expect(auditTime('2026-12-01T12:00:00Z', now)).toMatch(/^\d{1,2}\.\d{1,2}\.2026$/);
  });

  it('shows text values as they are and other values as JSON', () => {
    expect(valueText('abc')).toBe('abc');
    expect(valueText({ a: [1, true] })).toBe('{"a":[1,true]}');
    expect(valueText(0)).toBe('0');
  });
});

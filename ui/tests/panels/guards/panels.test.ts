// The guard-rail, hooks and audit panels against the test double: what they load and show, the live
// checks of `guard-check` (listener only while shown), the rule form, the quick allow, hook
// switches and reloads on `hook-fired`, and the audit filter; failures leave the lists as they were.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import type { AuditEntry, Hook, HookExecution, Permission } from '$lib/bridge';
import GuardRailsPanel from '../../../src/panels/guards/GuardRailsPanel.svelte';
import HooksPanel from '../../../src/panels/guards/HooksPanel.svelte';
import AuditLog from '../../../src/panels/guards/AuditLog.svelte';
import Drawer from '../../../src/main-page/Drawer.svelte';
import { SECTIONS } from '../../../src/main-page/drawer';

const rule = (id: string, over: Partial<Permission> = {}): Permission => ({
  id, pattern: `p-${id}`, tool: null, path_pattern: null, permission_type: 'Permanent', action: 'Allow',
  created_at: '2026-12-17T10:00:00+01:00', use_count: 0, last_used: null, ...over,
});

let shell: FakeVelmora;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  shell = installFakeVelmora();
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

const texts = (testid: string) => screen.queryAllByTestId(testid).map((e) => e.textContent!.replace(/\s+/g, ' ').trim());
const tab = (id: string) => document.querySelector(`[data-guard-tab="${id}"]`) as HTMLElement;

describe('guard-rail panel', () => {
  let rules: Permission[];
  beforeEach(() => {
    rules = [rule('a', { tool: 'Bash', use_count: 3 }), rule('b', { action: 'Deny', permission_type: 'Session' })];
    shell
      .reply('get_permissions', () => rules)
      .reply('get_blocked_patterns', ['rm -rf /', 'DROP TABLE'])
      .reply('add_permission', (args) => {
        const permission_type = args.permissionType === 'session' ? 'Session' : 'Permanent';
        rules = [...rules, rule(`n${rules.length}`, { pattern: args.pattern, tool: args.tool, permission_type })];
        return `n${rules.length}`;
      })
      .reply('remove_permission', ({ id }) => {
        rules = rules.filter((r) => r.id !== id);
        return null;
      });
  });

  it('loads first, then lists live checks newest first and counts them; hiding drops the listener', async () => {
    const view = render(GuardRailsPanel);
    expect(screen.getByText('Lade Guard-Rails...')).toBeTruthy();
    await waitFor(() => expect(shell.listenerCount('guard-check')).toBe(1));
    expect(shell.calls.map((c) => c.name)).toEqual(['get_permissions', 'get_blocked_patterns']);
    expect(screen.getByTestId('guards-live-empty').textContent).toContain('Warte auf Tool-Nutzung...');
    expect(screen.queryByTestId('guards-counters')).toBeNull();
    expect([...document.querySelectorAll('[data-guard-tab]')].map((t) => t.textContent!.trim())).toEqual(['Live (0)', 'Regeln (2)', 'Blockiert (2)']);

    shell.fire('guard-check', { tool: 'Read', command: 'README.md', risk: 'safe', allowed: true, needs_confirmation: false, timestamp: 1 });
    shell.fire('guard-check', { tool: 'Bash', command: `git push ${'x'.repeat(80)}`, risk: 'critical', allowed: false, needs_confirmation: true, timestamp: 2 });
    await waitFor(() => expect(screen.getAllByTestId('guards-check')).toHaveLength(2));
    const rows = screen.getAllByTestId('guards-check');
    expect(rows.map((r) => r.dataset.risk)).toEqual(['critical', 'safe']);
    expect(rows[0].textContent).toContain(`git push ${'x'.repeat(51)}...`);
    expect(rows[0].textContent).toContain('✅ Erlauben (Session)');
    expect(rows[1].textContent).not.toContain('Erlauben');
    const counters = screen.getByTestId('guards-counters');
    expect([...counters.querySelectorAll('span')].map((s) => [s.title, s.textContent])).toEqual([
      ['Safe', '🟢 1'], ['Moderate', '🟡 0'], ['Critical', '🔴 1'],
    ]);
    expect(tab('live').textContent!.trim()).toBe('Live (2)');

    view.unmount();
    expect(shell.listenerCount('guard-check')).toBe(0);
  });

  it('the quick allow adds a session rule for the whole command and reloads the rules', async () => {
    render(GuardRailsPanel);
    await waitFor(() => expect(shell.listenerCount('guard-check')).toBe(1));
    const command = `npm install ${'y'.repeat(70)}`;
    shell.fire('guard-check', { tool: 'Bash', command, risk: 'moderate', allowed: false, needs_confirmation: true, timestamp: 3 });
    // Two quick clicks: one rule; then the button says the rule exists.
    const button = await screen.findByText('✅ Erlauben (Session)');
    await fireEvent.click(button);
    await fireEvent.click(button);
    await waitFor(() => expect(tab('rules').textContent!.trim()).toBe('Regeln (3)'));
    expect(shell.callsOf('add_permission')).toEqual([{ pattern: command, tool: 'Bash', pathPattern: null, permissionType: 'session', action: 'allow' }]);
    const allowed = screen.getByTestId('quick-allow') as HTMLButtonElement;
    expect(allowed.textContent).toBe('✅ Erlaubt (Session)');
    expect(allowed.disabled).toBe(true);
    await fireEvent.click(allowed);
    // The same command checked again offers nothing new either.
    shell.fire('guard-check', { tool: 'Bash', command, risk: 'moderate', allowed: false, needs_confirmation: true, timestamp: 4 });
    await waitFor(() => expect(screen.getAllByTestId('quick-allow')).toHaveLength(2));
    expect(screen.getAllByTestId('quick-allow').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(shell.callsOf('add_permission')).toHaveLength(1);
  });

  it('lists rules and blocked patterns; 🗑️ removes a rule; a failed removal keeps the list', async () => {
    render(GuardRailsPanel);
    await waitFor(() => expect(tab('rules').textContent!.trim()).toBe('Regeln (2)'));
    await fireEvent.click(tab('rules'));
    expect(texts('guards-rule')).toEqual(['✅ p-a Bash 💾 Dauerhaft 3x genutzt 🗑️', '🚫 p-b ⏱️ Session 🗑️']);
    expect(screen.getAllByTestId('guards-rule')[1].classList.contains('deny')).toBe(true);

    shell.fail('remove_permission', 'kaputt');
    await fireEvent.click(screen.getAllByTitle('Regel löschen')[0]);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Lösch-Fehler:', 'kaputt'));
    expect(screen.getAllByTestId('guards-rule')).toHaveLength(2);

    shell.reply('remove_permission', ({ id }) => ((rules = rules.filter((r) => r.id !== id)), null));
    await fireEvent.click(screen.getAllByTitle('Regel löschen')[0]);
    await waitFor(() => expect(texts('guards-rule')).toEqual(['🚫 p-b ⏱️ Session 🗑️']));
    expect(shell.callsOf('remove_permission').at(-1)).toEqual({ id: 'a' });

    await fireEvent.click(tab('blocked'));
    expect(screen.getByText('Diese Befehle sind permanent blockiert und können nicht freigegeben werden.')).toBeTruthy();
    expect(texts('guards-blocked')).toEqual(['⛔ rm -rf /', '⛔ DROP TABLE']);
  });

  it('the form does nothing for a blank pattern, tests as Bash, and saves a rule with tool null', async () => {
    shell.reply('check_action', { allowed: false, risk: 'moderate', needs_confirmation: true, suggested_pattern: 'npm install *' });
    render(GuardRailsPanel);
    await waitFor(() => expect(tab('rules').textContent!.trim()).toBe('Regeln (2)'));
    await fireEvent.click(tab('rules'));
    await fireEvent.click(screen.getByTestId('guards-form-toggle'));
    expect(screen.getByTestId('guards-form-toggle').textContent!.trim()).toBe('✕ Abbrechen');
    await fireEvent.input(screen.getByTestId('guards-pattern'), { target: { value: '   ' } });
    await fireEvent.click(screen.getByText('Speichern'));
    await fireEvent.click(screen.getByText('Testen'));
    expect(shell.callsOf('add_permission')).toEqual([]);
    expect(shell.callsOf('check_action')).toEqual([]);

    await fireEvent.input(screen.getByTestId('guards-pattern'), { target: { value: 'npm install *' } });
    await fireEvent.click(screen.getByText('Testen'));
    await waitFor(() => expect(screen.getByTestId('guards-test-result').textContent).toBe('🟡 MODERATE — Bestätigung nötig'));
    expect(shell.callsOf('check_action')).toEqual([{ tool: 'Bash', command: 'npm install *', path: null }]);

    shell.fail('check_action', 'Zeitüberschreitung');
    await fireEvent.click(screen.getByText('Testen'));
    await waitFor(() => expect(screen.getByTestId('guards-test-result').textContent).toBe('Fehler: Zeitüberschreitung'));

    await fireEvent.change(screen.getByTestId('guards-type'), { target: { value: 'session' } });
    await fireEvent.click(screen.getByText('Speichern'));
    await waitFor(() => expect(screen.queryByTestId('guards-form')).toBeNull());
    expect(shell.callsOf('add_permission')).toEqual([
      { pattern: 'npm install *', tool: null, pathPattern: null, permissionType: 'session', action: 'allow' },
    ]);
    await waitFor(() => expect(screen.getAllByTestId('guards-rule')).toHaveLength(3));
    await fireEvent.click(screen.getByTestId('guards-form-toggle'));
    expect((screen.getByTestId('guards-pattern') as HTMLInputElement).value).toBe('');
    expect(screen.queryByTestId('guards-test-result')).toBeNull();
  });

  it('a failed load is logged and still opens the live list', async () => {
    shell.fail('get_blocked_patterns', 'DB weg');
    render(GuardRailsPanel);
    await waitFor(() => expect(shell.listenerCount('guard-check')).toBe(1));
    expect(errors).toHaveBeenCalledWith('Guard-Rails Ladefehler:', 'DB weg');
    expect(tab('rules').textContent!.trim()).toBe('Regeln (0)');
  });
});

describe('hooks panel', () => {
  let hooks: Hook[];
  let log: HookExecution[];
  beforeEach(() => {
    hooks = [
      { name: 'save-failure-pattern', event: 'PostToolUse', enabled: true, description: 'Speichert Fehler-Pattern' },
      { name: 'load-sticky-context', event: 'SessionStart', enabled: true, description: 'Laedt Sticky-Context' },
      { name: 'custom', event: 'Nachtlauf', enabled: false, description: 'eigener Hook' },
    ];
    log = [
      { timestamp: '2026-12-17T09:00:00+00:00', event: 'SessionStart', hook_name: 'load-sticky-context', duration_ms: 0, success: true, summary: '{"sessionId":"s1"}' },
      { timestamp: '2026-12-17T09:01:00+00:00', event: 'PostToolUse', hook_name: 'save-failure-pattern', duration_ms: 0, success: false, summary: 'kaputt' },
    ];
    shell
      .reply('list_hooks', () => hooks)
      .reply('get_hook_executions', () => log)
      .reply('set_hook_enabled', ({ event, hookName, enabled }) => {
        hooks = hooks.map((h) => (h.event === event && h.name === hookName ? { ...h, enabled } : h));
        return true;
      });
  });

  it('groups the hooks under their event labels and lists the executions newest first', async () => {
    render(HooksPanel);
    expect(screen.getByText('Lade Hooks...')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByTestId('hooks-group')).toHaveLength(3));
    expect(screen.getAllByTestId('hooks-group').map((g) => g.querySelector('h4')!.textContent)).toEqual([
      '✅ Nach Tool-Aufruf', '🚀 Session-Start', 'Nachtlauf',
    ]);
    expect(screen.getAllByTestId('hooks-hook').map((h) => (h.querySelector('input') as HTMLInputElement).checked)).toEqual([true, true, false]);
    expect(shell.callsOf('get_hook_executions')).toEqual([{ limit: 50 }]);
    expect(screen.getByText('Letzte Ausführungen (2)')).toBeTruthy();
    const runs = screen.getAllByTestId('hooks-execution');
    expect(runs.map((r) => r.dataset.hook)).toEqual(['save-failure-pattern', 'load-sticky-context']);
    expect(runs[0].classList.contains('failed')).toBe(true);
    expect(runs[1].textContent).toContain('🚀 Session-Start');
    expect(runs[1].textContent).toContain('{"sessionId":"s1"}');
  });

  it('a switch sends the opposite state with the hook event and shows the reloaded state', async () => {
    render(HooksPanel);
    const box = () => screen.getAllByTestId('hooks-hook')[1].querySelector('input') as HTMLInputElement;
    await waitFor(() => expect(box().checked).toBe(true));
    await fireEvent.click(box());
    expect(shell.callsOf('set_hook_enabled')).toEqual([{ event: 'SessionStart', hookName: 'load-sticky-context', enabled: false }]);
    await waitFor(() => expect(shell.callsOf('list_hooks')).toHaveLength(2));
    await waitFor(() => expect(box().checked).toBe(false));

    shell.fail('set_hook_enabled', 'gesperrt');
    await fireEvent.click(box());
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Hook toggle fehlgeschlagen:', 'gesperrt'));
    expect(box().checked).toBe(false);
  });

  it('reloads on every hook-fired while shown, not after', async () => {
    const view = render(HooksPanel);
    await waitFor(() => expect(shell.listenerCount('hook-fired')).toBe(1));
    await waitFor(() => expect(screen.getAllByTestId('hooks-execution')).toHaveLength(2));
    log = [...log, { ...log[0], timestamp: '2026-12-17T09:05:00+00:00', event: 'ContextFailure', hook_name: 'neu' }];
    shell.fire('hook-fired', { event: 'AgentStarted', hooks: [], summary: '' });
    await waitFor(() => expect(screen.getAllByTestId('hooks-execution')[0].dataset.hook).toBe('neu'));
    view.unmount();
    expect(shell.listenerCount('hook-fired')).toBe(0);
  });

  it('no executions, and a failed load logged', async () => {
    log = [];
    render(HooksPanel);
    expect((await screen.findByTestId('hooks-no-executions')).textContent).toBe('Noch keine Hooks ausgeführt.');
    shell.fail('list_hooks', 'weg');
    shell.fire('hook-fired', { event: 'SessionStart' });
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Hooks laden fehlgeschlagen:', 'weg'));
    expect(screen.getAllByTestId('hooks-hook')).toHaveLength(3);
  });
});

describe('audit log', () => {
  const entry = (over: Partial<AuditEntry>): AuditEntry => ({
    id: 'e', timestamp: new Date(Date.now() - 5 * 60_000).toISOString(), category: 'GuardRail', action: 'Create',
    item_id: 'i', item_name: 'npm install *', old_value: null, new_value: null, reason: null, auto_corrected: false, session_id: null, ...over,
  });

  it('shows each entry with icons, change and reason, and filters by category or automatic change', async () => {
    shell.reply('get_audit_log', [
      entry({ id: '1', old_value: 'allow', new_value: { action: 'deny' }, reason: 'zu riskant' }),
      entry({ id: '2', category: 'Pattern', action: 'Disable', item_name: 'Retry', auto_corrected: true, old_value: 'x' }),
      entry({ id: '3', category: 'Memory', action: 'Remove', item_name: 'Notiz' }),
    ]);
    render(AuditLog);
    expect(screen.getByText('Lade...')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByTestId('audit-entry')).toHaveLength(3));
    expect(shell.callsOf('get_audit_log')).toEqual([{ limit: 50 }]);
    expect(texts('audit-entry')).toEqual([
      'vor 5 Min 🛡️ ➕ npm install * allow → {"action":"deny"} 💬 zu riskant',
      'vor 5 Min 📋 ❌ Retry ⚡ Auto',
      'vor 5 Min 🧠 • Notiz',
    ]);
    expect(screen.getAllByTestId('audit-entry')[1].classList.contains('auto')).toBe(true);
    const filter = screen.getByTestId('audit-filter') as HTMLSelectElement;
    expect([...filter.options].map((o) => o.textContent)).toEqual(['Alle', 'Auto-korrigiert', 'Guard-Rails', 'Vorgehensweisen', 'Hooks', 'Skills', 'Einstellungen']);

    await fireEvent.change(filter, { target: { value: 'GuardRail' } });
    expect(texts('audit-entry')).toEqual(['vor 5 Min 🛡️ ➕ npm install * allow → {"action":"deny"} 💬 zu riskant']);
    await fireEvent.change(filter, { target: { value: 'auto' } });
    expect(texts('audit-entry')).toEqual(['vor 5 Min 📋 ❌ Retry ⚡ Auto']);
    await fireEvent.change(filter, { target: { value: 'Hook' } });
    expect(screen.getByTestId('audit-empty').textContent).toBe('Keine Einträge');
    expect(screen.getByText('📤 Export')).toBeTruthy();
  });

  it('a failed load is logged and leaves the list empty', async () => {
    shell.fail('get_audit_log', 'no such table: audit_log');
    render(AuditLog);
    await screen.findByTestId('audit-empty');
    expect(errors).toHaveBeenCalledWith('Fehler beim Laden des Audit-Logs:', 'no such table: audit_log');
  });
});

describe('drawer', () => {
  it.each([
    ['tools', 'guards', 'guards-panel'],
    ['tools', 'hooks', 'hooks-panel'],
    ['settings', 'audit', 'audit-panel'],
  ])('section %s loads the %s tab', async (sectionId, tabId, testid) => {
    shell.reply('get_permissions', []).reply('get_blocked_patterns', []).reply('list_hooks', []).reply('get_hook_executions', []).reply('get_audit_log', []);
    const section = SECTIONS.find((s) => s.id === sectionId)!;
    render(Drawer, { section, tab: tabId, onselect: () => {}, onclose: () => {} });
    await screen.findByTestId(testid, {}, { timeout: 10_000 });
  });
});

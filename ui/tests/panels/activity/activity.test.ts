// The live tab: tool icons, the calling agent's label, the argument summary and the rows it draws.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { agents, toolCallHistory, type AgentNode, type ToolCallRecord } from '$lib/stores';
import ActivityPanel from '../../../src/panels/activity/ActivityPanel.svelte';
import { agentLabel, argumentSummary, toolIcon } from '../../../src/panels/activity/activity';

const agent = (id: string, type: AgentNode['type']): AgentNode => ({
  id, type, status: 'active', task: 't', startedAt: new Date(), toolCalls: [], depth: 0,
});
const call = (id: string, over: Partial<ToolCallRecord> = {}): ToolCallRecord => ({
  id, agentId: 'a1', tool: 'Read', args: {}, status: 'completed', startedAt: new Date(2026, 0, 2, 9, 5, 7), ...over,
});

afterEach(() => {
  cleanup();
  agents.set([]);
  toolCallHistory.set([]);
});

describe('row texts', () => {
  it.each([
    ['Read', '📖'], ['Write', '✏️'], ['Edit', '✏️'], ['Bash', '🖥️'], ['Grep', '🔍'], ['Glob', '📂'],
    ['Task', '🤖'], ['WebFetch', '🌐'], ['WebSearch', '🔎'], ['mcp__x__y', '🔧'], ['toString', '🔧'],
  ])('tool %s has icon %s', (tool, icon) => {
    expect(toolIcon(tool)).toBe(icon);
  });

  it('labels a call by its agent type, and as Main when the agent is gone', () => {
    const list = [agent('a1', 'explore'), agent('a2', 'main')];
    expect(agentLabel('a1', list)).toBe('Explore');
    expect(agentLabel('a2', list)).toBe('Main');
    expect(agentLabel('weg', list)).toBe('Main');
  });

  const cmd30 = 'x'.repeat(30);
  it.each<[string, Record<string, unknown>, string]>([
    ['file_path: last segment', { file_path: '/home/u/src/main.ts', pattern: 'p' }, 'main.ts'],
    ['pattern before command', { pattern: 'TODO', command: 'ls' }, '"TODO"'],
    ['command of 30 characters whole', { command: cmd30 }, cmd30],
    ['command of 31 characters cut', { command: cmd30 + 'y' }, cmd30 + '...'],
    ['an emoji at the cut stays whole', { command: 'x'.repeat(29) + '😀😀' }, 'x'.repeat(29) + '😀...'],
    ['url', { url: 'https://example.org/a' }, 'https://example.org/a'],
    ['non-text values are skipped', { file_path: 3, command: 'ls -la' }, 'ls -la'],
    ['nothing known', { other: 'x' }, ''],
  ])('%s', (_name, args, text) => {
    expect(argumentSummary(args)).toBe(text);
  });
});

describe('the panel', () => {
  it('shows the empty texts without calls', () => {
    render(ActivityPanel);
    expect(screen.getByTestId('activity-empty').textContent).toContain('Noch keine Aktivität.');
    expect(screen.getByText('Tool-Aufrufe erscheinen hier in Echtzeit.')).toBeTruthy();
  });

  it('lists calls newest first with time, icon, agent, summary and status marks', () => {
    agents.set([agent('a1', 'plan')]);
    toolCallHistory.set([
      call('1', { tool: 'Read', args: { file_path: '/a/b.txt' } }),
      call('2', { tool: 'Bash', args: { command: 'make' }, status: 'failed', agentId: 'other' }),
      call('3', { tool: 'Grep', args: { pattern: 'x' }, status: 'running' }),
    ]);
    render(ActivityPanel);
    const rows = screen.getAllByTestId('activity-row');
    expect(rows.map((r) => r.querySelector('.tool')!.textContent)).toEqual(['Grep', 'Bash', 'Read']);
    expect(rows[2].textContent).toContain('09:05:07');
    expect(rows[2].textContent).toContain('📖');
    expect(rows[2].textContent).toContain('Plan');
    expect(rows[2].textContent).toContain('b.txt');
    expect(rows[1].querySelector('.agent')!.textContent).toBe('Main');
    expect(rows[0].classList.contains('running')).toBe(true);
    expect(rows[0].querySelector('.dot')).not.toBeNull();
    expect(rows[1].classList.contains('failed')).toBe(true);
    expect(rows[1].querySelector('[data-testid="activity-status"]')!.textContent!.trim()).toBe('✗');
    expect(rows[2].querySelector('[data-testid="activity-status"]')!.textContent!.trim()).toBe('✓');
  });
});

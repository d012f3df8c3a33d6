// The agents tab: type table, badges, elapsed time, the "only active" tree and its stored flag,
// and the panel (counts, collapsing, selection, details).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { agentMode, agents, buildAgentTree, selectedAgentId, type AgentNode, type ToolCallRecord } from '$lib/stores';
import AgentView from '../../../src/panels/activity/AgentView.svelte';
import {
  ONLY_ACTIVE_KEY,
  agentTypeInfo,
  delegationBadge,
  elapsed,
  loadOnlyActive,
  onlyActiveTree,
  saveOnlyActive,
  statusColor,
} from '../../../src/panels/activity/agents';

const agent = (id: string, status: AgentNode['status'], over: Partial<AgentNode> = {}): AgentNode => ({
  id, type: 'explore', status, task: `Aufgabe ${id}`, startedAt: new Date(), toolCalls: [], depth: 0, ...over,
});
const call = (tool: string, status: ToolCallRecord['status']): ToolCallRecord => ({
  id: tool, agentId: 'x', tool, args: {}, status, startedAt: new Date(),
});
const ids = (nodes: ReturnType<typeof buildAgentTree>): unknown[] =>
  nodes.map((n) => (n.children.length ? [n.agent.id, ids(n.children)] : n.agent.id));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  agents.set([]);
  selectedAgentId.set(null);
  agentMode.set('solo');
});

describe('tables and rules', () => {
  it('types, badges and status colours', () => {
    expect(['main', 'explore', 'plan', 'bash', 'code', 'test', 'review'].map((t) => `${agentTypeInfo(t).icon} ${agentTypeInfo(t).label}`)).toEqual([
      '🤖 Main Agent', '🔍 Explore', '📋 Plan', '💻 Bash', '✏️ Code', '🧪 Test', '👀 Review',
    ]);
    expect(['handlanger', 'experten', 'auto', 'solo'].map(delegationBadge)).toEqual([
      '👷 Handlanger-Auftrag', '🎓 Experten-Auftrag', '🤖 Auto', null,
    ]);
    expect(['active', 'waiting', 'stopped', 'idle'].map(statusColor)).toEqual([
      'var(--status-success)', 'var(--status-warning)', 'var(--status-error)', 'var(--text-disabled)',
    ]);
  });

  it.each([
    [0, '0s'], [59_999, '59s'], [60_000, '1:00'], [125_000, '2:05'], [3_600_000, '60:00'], [-5_000, '0s'],
  ])('elapsed %s ms → %s', (ms, text) => {
    const now = new Date(2026, 0, 1, 12);
    expect(elapsed(new Date(now.getTime() - ms), now)).toBe(text);
  });

  it('only active: keeps active agents and the ancestors of active ones, children filtered alike', () => {
    const list = [
      agent('p', 'stopped'),
      agent('c1', 'active', { parentAgentId: 'p', depth: 1 }),
      agent('c2', 'stopped', { parentAgentId: 'p', depth: 1 }),
      agent('q', 'stopped'),
      agent('q1', 'stopped', { parentAgentId: 'q', depth: 1 }),
      agent('r', 'active'),
      agent('r1', 'waiting', { parentAgentId: 'r', depth: 1 }),
      agent('s', 'stopped'),
      agent('s1', 'stopped', { parentAgentId: 's', depth: 1 }),
      agent('s2', 'active', { parentAgentId: 's1', depth: 2 }),
    ];
    const tree = buildAgentTree(list);
    expect(ids(onlyActiveTree(tree))).toEqual([['p', ['c1']], 'r', ['s', [['s1', ['s2']]]]]);
    expect(tree[0].children).toHaveLength(2); // the store's tree is left as it was
  });

  it('stored flag: "true"/"false" under its key; anything else or a refusing storage reads as off', () => {
    saveOnlyActive(true);
    expect(localStorage.getItem(ONLY_ACTIVE_KEY)).toBe('true');
    expect(loadOnlyActive()).toBe(true);
    saveOnlyActive(false);
    expect(localStorage.getItem(ONLY_ACTIVE_KEY)).toBe('false');
    expect(loadOnlyActive()).toBe(false);
    localStorage.setItem(ONLY_ACTIVE_KEY, 'yes');
    expect(loadOnlyActive()).toBe(false);
    const refusing = {
      getItem: (): string | null => {
        throw new Error('SecurityError');
      },
      setItem: (): void => {
        throw new Error('QuotaExceededError');
      },
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(loadOnlyActive(refusing)).toBe(false);
    expect(() => saveOnlyActive(true, refusing)).not.toThrow();
    expect(warn).toHaveBeenCalledOnce();
  });
});

describe('the panel', () => {
  const family = () => [
    agent('main-0001-xyz', 'stopped', { type: 'main', model: 'opus', toolCalls: [call('Read', 'completed')] }),
    agent('sub-0001-xyz', 'active', { parentAgentId: 'main-0001-xyz', depth: 1, type: 'plan' }),
    agent('sub-0002-xyz', 'stopped', {
      parentAgentId: 'main-0001-xyz', depth: 1, type: 'test',
      toolCalls: Array.from({ length: 12 }, (_, i) => call(`T${i}`, i % 2 ? 'failed' : 'completed')),
    }),
  ];
  const shown = () => screen.getAllByTestId('agent-node').map((n) => n.dataset.agentId);

  it('shows the empty texts and the counts', () => {
    render(AgentView);
    expect(screen.getByTestId('agent-empty').textContent).toContain('Keine Agents aktiv.');
    expect(screen.getByText('Agents erscheinen hier wenn Claude arbeitet.')).toBeTruthy();
    expect(screen.getByTestId('agent-counts').textContent!.trim()).toBe('0 gesamt | 0 Main | 0 Sub | 0 aktiv');
  });

  it('draws the tree with levels and badges; the toggle only collapses; "Nur aktive" is stored and read again', async () => {
    agents.set(family());
    agentMode.set('experten');
    const first = render(AgentView);
    expect(screen.getByTestId('agent-counts').textContent!.trim()).toBe('3 gesamt | 1 Main | 2 Sub | 1 aktiv');
    expect(shown()).toEqual(['main-0001-xyz', 'sub-0001-xyz', 'sub-0002-xyz']);
    const [root, sub] = screen.getAllByTestId('agent-node');
    expect(root.textContent).toContain('Main Agent');
    expect(root.textContent).toContain('opus');
    expect(root.textContent).toContain('🔧 1');
    expect(root.textContent).not.toContain('Ebene');
    expect(sub.textContent).toContain('Ebene 1');
    expect(sub.querySelector('.badge')!.textContent).toBe('🎓 Experten-Auftrag');
    expect(sub.querySelector('.badge')!.getAttribute('title')).toBe('Delegiert im Modus: experten');

    const toggle = screen.getByTestId('agent-toggle');
    expect(toggle.getAttribute('title')).toBe('Zuklappen');
    await fireEvent.click(toggle);
    expect(shown()).toEqual(['main-0001-xyz']);
    expect(toggle.textContent).toBe('▶');
    expect(toggle.getAttribute('title')).toBe('Aufklappen');
    expect(get(selectedAgentId)).toBeNull();
    await fireEvent.click(toggle);

    // From the keyboard too: Enter and Space on the toggle collapse and expand, with a selection
    // in place that stays as it was.
    selectedAgentId.set('sub-0002-xyz');
    for (const key of ['Enter', ' ']) {
      await fireEvent.keyDown(toggle, { key });
      expect(shown()).toEqual(['main-0001-xyz']);
      await fireEvent.keyDown(toggle, { key });
      expect(shown()).toHaveLength(3);
    }
    expect(get(selectedAgentId)).toBe('sub-0002-xyz');
    selectedAgentId.set(null);

    await fireEvent.click(screen.getByTestId('agent-only-active'));
    expect(localStorage.getItem(ONLY_ACTIVE_KEY)).toBe('true');
    expect(shown()).toEqual(['main-0001-xyz', 'sub-0001-xyz']);

    // A new showing of the panel reads the stored flag and forgets collapsed nodes.
    first.unmount();
    render(AgentView);
    expect((screen.getByTestId('agent-only-active') as HTMLInputElement).checked).toBe(true);
    expect(shown()).toEqual(['main-0001-xyz', 'sub-0001-xyz']);
    await fireEvent.click(screen.getByTestId('agent-only-active'));
    expect(localStorage.getItem(ONLY_ACTIVE_KEY)).toBe('false');
    expect(shown()).toHaveLength(3);
  });

  it('no badge in solo mode', () => {
    agents.set(family());
    render(AgentView);
    expect(screen.getAllByTestId('agent-node')[1].querySelector('.badge')).toBeNull();
  });

  it('selects on click, clears on a second click; details list the last ten calls and lead to the parent', async () => {
    agents.set(family());
    render(AgentView);
    const node = () => screen.getAllByTestId('agent-node').find((n) => n.dataset.agentId === 'sub-0002-xyz')!;
    await fireEvent.click(node());
    expect(get(selectedAgentId)).toBe('sub-0002-xyz');
    const details = screen.getByTestId('agent-details');
    expect(details.textContent).toContain('🧪 Test');
    expect(details.textContent).toContain('Aufgabe sub-0002-xyz');
    expect(details.textContent).not.toContain('Modell:');
    expect(details.textContent).toContain('Tool-Aufrufe (12)');
    const calls = [...details.querySelectorAll('li')];
    expect(calls.map((li) => li.textContent!.trim())).toEqual(
      Array.from({ length: 10 }, (_, k) => `${(k + 2) % 2 ? '✗' : '✓'} T${k + 2}`),
    );
    expect(calls[0].classList.contains('completed')).toBe(true);
    expect(calls[1].classList.contains('failed')).toBe(true);

    await fireEvent.click(screen.getByTestId('agent-parent'));
    expect(get(selectedAgentId)).toBe('main-0001-xyz');
    expect(screen.getByTestId('agent-details').textContent).toContain('Modell:');

    const root = screen.getAllByTestId('agent-node')[0];
    await fireEvent.click(root);
    expect(get(selectedAgentId)).toBeNull();
    expect(screen.queryByTestId('agent-details')).toBeNull();
  });
});

// The agent view's tables and rules: type icons and labels, delegation badges, status colours,
// elapsed time, the "only active" tree and its stored flag.

import type { AgentNode, AgentTreeNode } from '$lib/stores';
import { twoDigits } from '$lib/view/format';
import { tableEntry } from '../display_text';

const AGENT_TYPES: Record<string, { icon: string; label: string }> = {
  main: { icon: '🤖', label: 'Main Agent' },
  explore: { icon: '🔍', label: 'Explore' },
  plan: { icon: '📋', label: 'Plan' },
  bash: { icon: '💻', label: 'Bash' },
  code: { icon: '✏️', label: 'Code' },
  test: { icon: '🧪', label: 'Test' },
  review: { icon: '👀', label: 'Review' },
};

const DELEGATION_BADGES: Record<string, string> = {
  handlanger: '👷 Handlanger-Auftrag',
  experten: '🎓 Experten-Auftrag',
  auto: '🤖 Auto',
};

export function agentTypeInfo(type: string): { icon: string; label: string } {
  return tableEntry(AGENT_TYPES, type, { icon: '🤖', label: type });
}

/** The badge of a delegated sub-agent in this mode; null in solo (or any other) mode. */
export function delegationBadge(mode: string): string | null {
  return tableEntry<string | null>(DELEGATION_BADGES, mode, null);
}

export function statusColor(status: string): string {
  switch (status) {
    case 'active':
      return 'var(--status-success)';
    case 'waiting':
      return 'var(--status-warning)';
    case 'stopped':
      return 'var(--status-error)';
    default:
      return 'var(--text-disabled)';
  }
}

/** "2:05" from one whole minute on, else "42s"; a start in the future counts as 0s. */
export function elapsed(startedAt: Date, now: Date): string {
  const ms = now.getTime() - startedAt.getTime();
  const seconds = Number.isFinite(ms) ? Math.max(0, Math.floor(ms / 1000)) : 0;
  const minutes = Math.floor(seconds / 60);
  return minutes >= 1 ? `${minutes}:${twoDigits(seconds % 60)}` : `${seconds}s`;
}

/** Keeps a node when its agent is active or any descendant stays; children filtered alike. */
export function onlyActiveTree(nodes: AgentTreeNode[]): AgentTreeNode[] {
  const kept: AgentTreeNode[] = [];
  for (const node of nodes) {
    const children = onlyActiveTree(node.children);
    if (node.agent.status === 'active' || children.length > 0) kept.push({ agent: node.agent, children });
  }
  return kept;
}

/** The last ten tool calls of an agent, oldest first as they happened. */
export function lastCalls(agent: AgentNode): AgentNode['toolCalls'] {
  return agent.toolCalls.slice(-10);
}

export const ONLY_ACTIVE_KEY = 'agentFilter_onlyActive';

/** The stored flag; off when nothing (or something unreadable) is stored or storage is refused. */
export function loadOnlyActive(storage: Pick<Storage, 'getItem'> | null = safeLocalStorage()): boolean {
  try {
    return storage?.getItem(ONLY_ACTIVE_KEY) === 'true';
  } catch {
    return false;
  }
}

export function saveOnlyActive(value: boolean, storage: Pick<Storage, 'setItem'> | null = safeLocalStorage()): void {
  try {
    storage?.setItem(ONLY_ACTIVE_KEY, value ? 'true' : 'false');
  } catch (err) {
    console.warn('Agent-Filter konnte nicht gespeichert werden:', (err as Error).message);
  }
}

/** Reading `localStorage` itself throws where the page's origin may not keep data. */
function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

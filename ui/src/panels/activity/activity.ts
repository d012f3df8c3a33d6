// Row texts of the live activity list: tool icon, the agent a call belongs to, the short
// argument summary and the status mark.

import type { AgentNode, ToolCallRecord } from '$lib/stores';
import { cut, tableEntry } from '../display_text';

const TOOL_ICONS: Record<string, string> = {
  Read: '📖',
  Write: '✏️',
  Edit: '✏️',
  Bash: '🖥️',
  Grep: '🔍',
  Glob: '📂',
  Task: '🤖',
  WebFetch: '🌐',
  WebSearch: '🔎',
};

export function toolIcon(tool: string): string {
  return tableEntry(TOOL_ICONS, tool, '🔧');
}

/** The calling agent's type with a capital first letter; "Main" when the agent is not (any more) listed. */
export function agentLabel(agentId: string, agents: AgentNode[]): string {
  const agent = agents.find((a) => a.id === agentId);
  if (!agent || !agent.type) return 'Main';
  return agent.type.charAt(0).toUpperCase() + agent.type.slice(1);
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The first argument that says what the call works on: file name, pattern, command or URL. */
export function argumentSummary(args: Record<string, unknown> | null | undefined): string {
  if (!args) return '';
  const file = text(args.file_path);
  if (file !== null) return file.split('/').pop() ?? file;
  const pattern = text(args.pattern);
  if (pattern !== null) return `"${pattern}"`;
  const command = text(args.command);
  if (command !== null) return cut(command, 30);
  return text(args.url) ?? '';
}

export type CallState = 'running' | 'completed' | 'failed';

/** Running keeps its dot; completed is ✓; failed and any unknown status count as failed (✗). */
export function callState(call: Pick<ToolCallRecord, 'status'>): CallState {
  if (call.status === 'running') return 'running';
  return call.status === 'completed' ? 'completed' : 'failed';
}

// Records the stores hold: messages, tool calls, agents, pending file changes, monitor events.

export type Role = 'user' | 'assistant' | 'system';
export type ProcessingPhase = 'idle' | 'thinking' | 'streaming' | 'tool-use' | 'subagent';
export type AgentMode = 'solo' | 'handlanger' | 'experten' | 'auto';
export type AgentType = 'main' | 'explore' | 'plan' | 'bash' | 'code' | 'test' | 'review';

export interface UiToolCall {
  id: string;
  tool: string;
  input: Record<string, unknown>;
  status: 'running' | 'done' | 'error';
  startedAt: Date;
  completedAt?: Date;
  result?: string;
  /** Key local to this window: a repeated or empty tool id never collides in the view. */
  key: string;
  /** Input texts the page did not receive, being too big to show: key → size in bytes. */
  omitted?: Record<string, number>;
}

export interface UiMessage {
  id: string;
  role: Role;
  content: string;
  timestamp: Date;
  model?: string;
  agentId?: string;
  toolCalls?: UiToolCall[];
  /** Storing it failed: into which session it belongs and why (German). */
  unsaved?: { sessionId: string; cause: string };
  /** Shown only, never stored (a notice about this window's own failures). */
  localOnly?: boolean;
  /** A notice about the message of this id that could not be stored: gone once it is stored. */
  noticeFor?: string;
}

export interface ToolCallRecord {
  id: string;
  agentId: string;
  tool: string;
  args: Record<string, unknown>;
  status: 'running' | 'completed' | 'failed';
  startedAt: Date;
  completedAt?: Date;
  result?: string;
}

export interface AgentNode {
  id: string;
  type: AgentType;
  status: 'active' | 'stopped' | 'waiting' | 'idle';
  task: string;
  startedAt: Date;
  toolCalls: ToolCallRecord[];
  parentAgentId?: string;
  depth: number;
  model?: string;
}

export interface AgentTreeNode {
  agent: AgentNode;
  children: AgentTreeNode[];
}

export interface PendingChange {
  toolId: string;
  tool: string | null;
  filePath: string;
  contentBefore: string;
  contentAfter: string;
  timestamp: Date;
  /** Sizes in bytes of a change too big for the diff view; the contents are then empty. */
  tooLarge?: { before: number; after: number };
}

export interface UiMonitorEvent {
  id: string;
  timestamp: Date;
  type: string;
  summary: string;
  details: Record<string, unknown>;
  agentId?: string;
  durationMs?: number;
  error?: string;
}

export interface SessionStats {
  totalTokensIn: number;
  totalTokensOut: number;
  totalCost: number;
  messageCount: number;
}

export interface ContextUsage {
  inputTokens: number;
  outputTokens: number;
  contextLimit: number;
}

/** A knowledge-base record as the UI sees it. */
export interface KnowledgeEntry {
  id: number;
  [key: string]: unknown;
}

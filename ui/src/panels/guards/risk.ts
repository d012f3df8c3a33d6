// Texts and rules of the guard-rail panel: risk icons and counters over the live checks, the
// live list's cap, which check offers a one-click allow, the test result line and the argument
// objects of the rule form, the quick allow and the test field.

import type { CheckActionReply, GuardCheckPayload, Permission } from '$lib/bridge';
import { cut, tableEntry } from '../display_text';

/** One live check as the panel keeps it (payload keys defaulted). */
export interface LiveCheck {
  tool: string;
  command: string;
  risk: string;
  allowed: boolean;
  needs_confirmation: boolean;
  timestamp: number;
}

export const LIVE_CHECK_CAP = 50;

const RISK_ICONS: Record<string, string> = { safe: '🟢', moderate: '🟡', critical: '🔴', blocked: '⛔' };

export function riskIcon(risk: string): string {
  return tableEntry(RISK_ICONS, risk, '⚪');
}

export function liveCheck(p: GuardCheckPayload | null | undefined): LiveCheck {
  return {
    tool: typeof p?.tool === 'string' ? p.tool : '',
    command: typeof p?.command === 'string' ? p.command : '',
    risk: typeof p?.risk === 'string' ? p.risk : '',
    allowed: p?.allowed === true,
    needs_confirmation: p?.needs_confirmation === true,
    timestamp: typeof p?.timestamp === 'number' ? p.timestamp : Date.now(),
  };
}

/** The newest check goes first; beyond the cap the oldest falls out. */
export function addLiveCheck(list: LiveCheck[], check: LiveCheck): LiveCheck[] {
  return [check, ...list].slice(0, LIVE_CHECK_CAP);
}

export interface RiskCounts {
  total: number;
  safe: number;
  moderate: number;
  critical: number;
  blocked: number;
}

export function riskCounts(list: LiveCheck[]): RiskCounts {
  const count = (risk: string) => list.filter((c) => c.risk === risk).length;
  return { total: list.length, safe: count('safe'), moderate: count('moderate'), critical: count('critical'), blocked: count('blocked') };
}

/** Only a check that waits for the user offers the session allow; blocked or rule-decided ones do not. */
export function offersQuickAllow(check: LiveCheck): boolean {
  return check.needs_confirmation && !check.allowed;
}

export function liveCommandText(command: string): string {
  return cut(command, 60);
}

/** "🔴 CRITICAL — Bestätigung nötig" */
export function testResultLine(reply: CheckActionReply): string {
  const verdict = reply.allowed ? 'Erlaubt' : reply.needs_confirmation ? 'Bestätigung nötig' : 'Blockiert';
  return `${riskIcon(reply.risk)} ${String(reply.risk).toUpperCase()} — ${verdict}`;
}

export interface RuleForm {
  pattern: string;
  tool: string;
  action: 'allow' | 'deny';
  type: 'permanent' | 'session';
}

export const emptyRuleForm = (): RuleForm => ({ pattern: '', tool: '', action: 'allow', type: 'permanent' });

export const ruleFormReady = (form: RuleForm): boolean => form.pattern.trim() !== '';

const toolOrNull = (tool: string): string | null => (tool.trim() === '' ? null : tool.trim());

export function ruleToAdd(form: RuleForm) {
  return { pattern: form.pattern, tool: toolOrNull(form.tool), pathPattern: null, permissionType: form.type, action: form.action };
}

/** A session allow rule for exactly the command that was rated. */
export function quickAllowRule(check: LiveCheck) {
  return { pattern: check.command, tool: toolOrNull(check.tool), pathPattern: null, permissionType: 'session', action: 'allow' };
}

/** Whether the session allow rule the quick allow of this check would add exists already. */
export function quickAllowExists(check: LiveCheck, rules: readonly Permission[]): boolean {
  const want = quickAllowRule(check);
  return rules.some(
    (r) => r.permission_type === 'Session' && r.action === 'Allow' && r.pattern === want.pattern && (r.tool ?? null) === want.tool && r.path_pattern === null,
  );
}

/** The test field rates the pattern as a command of the form's tool, a shell command when none is given. */
export function testCheck(form: RuleForm) {
  return { tool: toolOrNull(form.tool) ?? 'Bash', command: form.pattern, path: null };
}

export const isAllowRule = (rule: Permission): boolean => rule.action === 'Allow';
export const ruleTypeLabel = (rule: Permission): string => (rule.permission_type === 'Permanent' ? '💾 Dauerhaft' : '⏱️ Session');

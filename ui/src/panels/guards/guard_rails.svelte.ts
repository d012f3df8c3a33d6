// The guard-rail panel's state while it is shown: the rules and blocked patterns (loaded together),
// the live checks heard from `guard-check`, the sub-tab, the rule form and its test line. Command
// failures are logged and leave the lists as they were; only the test line shows one.

import { invoke, listenAll } from '$lib/bridge';
import type { Listening, Permission } from '$lib/bridge';
import { errorText } from '../display_text';
import {
  addLiveCheck,
  emptyRuleForm,
  liveCheck,
  quickAllowExists,
  quickAllowRule,
  ruleFormReady,
  ruleToAdd,
  testCheck,
  testResultLine,
  type LiveCheck,
  type RuleForm,
} from './risk';

export type GuardTab = 'live' | 'rules' | 'blocked';

export class GuardRailsState {
  rules = $state<Permission[]>([]);
  blocked = $state<string[]>([]);
  checks = $state<LiveCheck[]>([]);
  loading = $state(true);
  tab = $state<GuardTab>('live');
  formOpen = $state(false);
  form = $state<RuleForm>(emptyRuleForm());
  testResult = $state('');
  /** Commands whose quick allow is on its way: a second click meanwhile adds nothing. */
  allowing = $state<string[]>([]);

  private listening: Listening | null = null;
  private stopped = false;

  /** First load, then the live listener (so a check is never shown before the lists). */
  async start(): Promise<void> {
    await this.load();
    this.loading = false;
    if (this.stopped) return;
    this.listening = listenAll({
      'guard-check': (e) => {
        this.checks = addLiveCheck(this.checks, liveCheck(e.payload));
      },
    });
  }

  /** The panel went away: its live checks go with it. */
  stop(): void {
    this.stopped = true;
    this.listening?.();
    this.listening = null;
  }

  async load(): Promise<void> {
    try {
      const rules = await invoke('get_permissions');
      const blocked = await invoke('get_blocked_patterns');
      this.rules = rules;
      this.blocked = blocked;
    } catch (err) {
      console.error('Guard-Rails Ladefehler:', errorText(err));
    }
  }

  toggleForm(): void {
    this.formOpen = !this.formOpen;
  }

  async save(): Promise<void> {
    if (!ruleFormReady(this.form)) return;
    try {
      await invoke('add_permission', ruleToAdd(this.form));
    } catch (err) {
      console.error('Permission-Fehler:', errorText(err));
      return;
    }
    this.form = { ...this.form, pattern: '', tool: '' };
    this.testResult = '';
    this.formOpen = false;
    await this.load();
  }

  async test(): Promise<void> {
    if (!ruleFormReady(this.form)) return;
    try {
      this.testResult = testResultLine(await invoke('check_action', testCheck(this.form)));
    } catch (err) {
      this.testResult = `Fehler: ${errorText(err)}`;
    }
  }

  /** "allowed" once the session rule for the check exists, "allowing" while it is being added. */
  quickAllowState(check: LiveCheck): 'offer' | 'allowing' | 'allowed' {
    if (quickAllowExists(check, this.rules)) return 'allowed';
    return this.allowing.includes(check.command) ? 'allowing' : 'offer';
  }

  async quickAllow(check: LiveCheck): Promise<void> {
    if (this.quickAllowState(check) !== 'offer') return;
    this.allowing = [...this.allowing, check.command];
    try {
      await invoke('add_permission', quickAllowRule(check));
      await this.load();
    } catch (err) {
      console.error('Quick-Allow Fehler:', errorText(err));
    } finally {
      this.allowing = this.allowing.filter((c) => c !== check.command);
    }
  }

  async remove(rule: Permission): Promise<void> {
    try {
      await invoke('remove_permission', { id: rule.id });
    } catch (err) {
      console.error('Lösch-Fehler:', errorText(err));
      return;
    }
    await this.load();
  }
}

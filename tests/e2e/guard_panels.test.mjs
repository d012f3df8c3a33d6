// The guard-rail and hooks panels in the real program: a pattern typed into the rule form's test
// field is rated by the backend and shows up at once as a live check; a one-click session allow
// decides the next check of that command. A stand-in turn with a tool call fires the tool hooks,
// whose executions appear in the hooks panel; a hook switched off there records nothing more.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';

const SCENARIO = {
  turn: [
    { type: 'event', event: 'agent-started', payload: { id: 'agent-hooks', type: 'Main', task: 'Tests laufen lassen' } },
    { type: 'event', event: 'tool-start', payload: { id: 'tool-1', tool: 'Bash', input: { command: 'npm test' } } },
    { type: 'event', event: 'tool-end', payload: { id: 'tool-1', tool: 'Bash', success: true, output: 'ok' } },
    { type: 'event', event: 'result', payload: { session_id: 'szenario', cost: 0, model: 'opus', text: 'Fertig.' } },
    { type: 'event', event: 'agent-stopped', payload: { id: 'agent-hooks' } },
    { type: 'event', event: 'all-stopped', payload: {} },
  ],
};

// The rail button of the open section would close the drawer: it is pressed only when needed.
async function openTab(app, section, tab) {
  const shown = await app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab);
  if (!shown) await app.execute((s) => document.querySelector(`[aria-label="Werkzeug-Navigation"] [data-section="${s}"]`).click(), section);
  await until(`Reiter ${tab}`, () => app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab));
  await app.execute((t) => document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`).click(), tab);
}

// WebDriver element commands: real clicks and real typing, as a user's.
async function element(app, selector) {
  const el = await app.webdriver('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
async function click(app, selector) {
  await app.webdriver('POST', `/element/${await element(app, selector)}/click`, {});
}

const liveChecks = (app) =>
  app.execute(() =>
    [...document.querySelectorAll('[data-testid="guards-check"]')].map((c) => ({
      risk: c.dataset.risk,
      tool: c.querySelector('.tool').textContent,
      command: c.querySelector('.command').textContent,
      quickAllow: c.textContent.includes('✅ Erlauben (Session)'),
    })),
  );

describe('guard-rail and hooks panels', () => {
  let run;
  let app;

  before(async () => {
    run = await launchWithStandIn({ scenario: SCENARIO });
    ({ app } = run);
  });
  after(async () => {
    await run?.quit();
  });

  test('the test field rates a typed pattern and the check shows live; a session allow decides the next one', async () => {
    await openTab(app, 'tools', 'guards');
    await until('leere Live-Liste', () => app.execute(() => Boolean(document.querySelector('[data-testid="guards-live-empty"]'))));
    await click(app, '[data-guard-tab="rules"]');
    await click(app, '[data-testid="guards-form-toggle"]');
    await app.type('[data-testid="guards-pattern"]', 'git push origin dev');
    await click(app, '[data-testid="guards-test"]');
    await untilEqual(
      'Testergebnis',
      () => app.execute(() => document.querySelector('[data-testid="guards-test-result"]')?.textContent ?? null),
      '🔴 CRITICAL — Bestätigung nötig',
    );

    await click(app, '[data-guard-tab="live"]');
    await untilEqual('Live-Check des Tests', () => liveChecks(app), [
      { risk: 'critical', tool: 'Bash', command: 'git push origin dev', quickAllow: true },
    ]);
    assert.match(await app.execute(() => document.querySelector('[data-guard-tab="live"]').textContent), /Live \(1\)/);

    // A check from anywhere else in the program shows too, newest first.
    const blocked = await app.invoke('check_action', { tool: 'Bash', command: 'sudo rm -rf / --no-preserve-root', path: null });
    assert.equal(blocked.value?.risk, 'blocked', JSON.stringify(blocked));
    await until('zwei Live-Checks', async () => (await liveChecks(app)).length === 2);
    assert.deepEqual((await liveChecks(app))[0], { risk: 'blocked', tool: 'Bash', command: 'sudo rm -rf / --no-preserve-root', quickAllow: false });

    await click(app, '[data-testid="guards-check"]:nth-child(2) button');
    await until('Regel angelegt', () => app.execute(() => /Regeln \(1\)/.test(document.querySelector('[data-guard-tab="rules"]').textContent)));
    const rules = await app.invoke('get_permissions');
    assert.deepEqual(
      rules.value.map((r) => [r.pattern, r.tool, r.permission_type, r.action]),
      [['git push origin dev', 'Bash', 'Session', 'Allow']],
    );

    const again = await app.invoke('check_action', { tool: 'Bash', command: 'git push origin dev', path: null });
    assert.equal(again.value?.allowed, true, JSON.stringify(again));
    await until('dritter Live-Check', async () => (await liveChecks(app)).length === 3);
    assert.deepEqual((await liveChecks(app))[0], { risk: 'critical', tool: 'Bash', command: 'git push origin dev', quickAllow: false });
  });

  test('a tool call of a turn fires its hooks into the hooks panel; a hook switched off records nothing more', async () => {
    await openTab(app, 'tools', 'hooks');
    await until('Hooks geladen', () => app.execute(() => document.querySelectorAll('[data-testid="hooks-hook"]').length === 5));
    const runs = () =>
      app.execute(() =>
        [...document.querySelectorAll('[data-testid="hooks-execution"]')].map((r) => ({
          hook: r.dataset.hook,
          event: r.querySelector('.event').textContent,
          summary: r.querySelector('.summary').textContent,
        })),
      );
    const before = (await runs()).length;

    const sent = await app.invoke('send_message', { message: 'Bitte Tests laufen lassen' });
    assert.equal(sent.ok, true, JSON.stringify(sent));
    const first = await until('Ausführungen der Tool-Hooks', async () => {
      const list = await runs();
      return list.length >= before + 2 ? list : null;
    });
    assert.deepEqual(first.slice(0, 2).map((r) => [r.hook, r.event]), [
      ['save-failure-pattern', '✅ Nach Tool-Aufruf'],
      ['inject-knowledge-hints', '🔧 Vor Tool-Aufruf'],
    ]);
    assert.deepEqual(JSON.parse(first[1].summary), { tool: 'Bash', input: { command: 'npm test' } });

    await click(app, '[data-hook="inject-knowledge-hints"] input');
    await until('Hook aus', () =>
      app.execute(() => document.querySelector('[data-hook="inject-knowledge-hints"] input').checked === false),
    );
    const hooks = await app.invoke('list_hooks');
    assert.equal(hooks.value.find((h) => h.name === 'inject-knowledge-hints').enabled, false);

    const again = await app.invoke('send_message', { message: 'Noch einmal' });
    assert.equal(again.ok, true, JSON.stringify(again));
    const second = await until('neue Ausführung nach Tool-Ende', async () => {
      const list = await runs();
      return list.length >= first.length + 1 ? list : null;
    });
    // Give a stray pre-tool execution time to show up before counting.
    await new Promise((r) => setTimeout(r, 500));
    const last = await runs();
    assert.equal(last.length, second.length, JSON.stringify(last));
    assert.equal(last[0].hook, 'save-failure-pattern');
    assert.equal(last.filter((r) => r.hook === 'inject-knowledge-hints').length, 1);
  });
});

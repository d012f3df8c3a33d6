// Guard rails, hooks and audit log in the real program: the risk check announces itself to the page,
// hooks fire their events, and the start-up services hold their built-in contents.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, withApp } from './lib/harness.mjs';

// Listens for the named events, runs the invocation in the page, and collects the events that
// arrive until `count` of them are in (or ten seconds pass).
async function invokeAndCollect(app, eventNames, count, command, args) {
  return app.execute(
    async (names, count, command, args) => {
      const v = window.__VELMORA__;
      const seen = [];
      const unlisten = [];
      for (const name of names) unlisten.push(await v.event.listen(name, (e) => seen.push({ name, payload: e.payload, text: JSON.stringify(e.payload) })));
      let reply;
      try {
        reply = { ok: true, value: await v.invoke(command, args) };
      } catch (e) {
        reply = { ok: false, error: String(e.message) };
      }
      const deadline = Date.now() + 10_000;
      while (seen.length < count && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      // A moment more: an extra event would show up here.
      await new Promise((r) => setTimeout(r, 200));
      for (const u of unlisten) u();
      return { reply, seen };
    },
    eventNames,
    count,
    command,
    args,
  );
}

describe('guard rails, hooks and audit', () => {
  let app;

  before(async () => {
    app = await launch();
    await app.waitForPage();
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('check_action from the page emits guard-check to the page', async () => {
    const before = Date.now();
    const { reply, seen } = await invokeAndCollect(app, ['guard-check'], 1, 'check_action', {
      tool: 'Bash',
      command: 'Git Push origin dev',
      path: null,
    });
    assert.deepEqual(reply, {
      ok: true,
      value: { allowed: false, risk: 'critical', needs_confirmation: true, suggested_pattern: 'Git Push origin dev' },
    });
    assert.equal(seen.length, 1, JSON.stringify(seen));
    const { payload } = seen[0];
    // Key order as the page sees it (the driver's own serialisation does not keep it).
    assert.deepEqual(Object.keys(JSON.parse(seen[0].text)), ['tool', 'command', 'risk', 'allowed', 'needs_confirmation', 'timestamp']);
    assert.equal(payload.tool, 'Bash');
    assert.equal(payload.command, 'Git Push origin dev');
    assert.equal(payload.risk, 'critical');
    assert.equal(payload.allowed, false);
    assert.equal(payload.needs_confirmation, true);
    assert.ok(Number.isInteger(payload.timestamp) && payload.timestamp >= before - 60_000, String(payload.timestamp));
  });

  test('a blocked command stays blocked under an allow-everything session rule', async () => {
    const added = await app.invoke('add_permission', {
      pattern: '*',
      tool: null,
      pathPattern: null,
      permissionType: 'session',
      action: 'allow',
    });
    assert.equal(added.ok, true, JSON.stringify(added));
    try {
      const { reply, seen } = await invokeAndCollect(app, ['guard-check'], 1, 'check_action', {
        tool: 'Bash',
        command: 'sudo M\u212AFS.ext4 /dev/sdb1',
      });
      assert.deepEqual(reply.value, {
        allowed: false,
        risk: 'blocked',
        reason: 'Diese Aktion ist aus Sicherheitsgründen blockiert.',
      });
      assert.equal(seen[0].payload.needs_confirmation, false);

      const allowed = await app.invoke('check_action', { tool: 'Bash', command: 'sudo reboot', path: null });
      assert.deepEqual(allowed.value, { allowed: true, risk: 'critical', matched_rule: added.value });
    } finally {
      assert.deepEqual(await app.invoke('remove_permission', { id: added.value }), { ok: true, value: null });
    }
    const rules = await app.invoke('get_permissions');
    assert.deepEqual(rules, { ok: true, value: [] });
  });

  test('firing a hook logs it and emits hook-fired and its own event', async () => {
    const hooks = await app.invoke('list_hooks');
    assert.equal(hooks.ok, true);
    assert.equal(hooks.value.length, 5);
    assert.ok(hooks.value.every((h) => h.enabled));

    const summary = JSON.stringify({ sessionId: 'abc' });
    const { reply, seen } = await invokeAndCollect(app, ['hook-fired', 'hook-session-start'], 2, 'fire_hook', {
      event: 'SessionStart',
      summary,
    });
    assert.deepEqual(reply, { ok: true, value: ['load-sticky-context'] });
    const byName = Object.fromEntries(seen.map((e) => [e.name, e.payload]));
    assert.deepEqual(byName['hook-fired'], { event: 'SessionStart', hooks: ['load-sticky-context'], summary });
    assert.deepEqual(byName['hook-session-start'], { hooks: ['load-sticky-context'], payload: summary });

    const log = await app.invoke('get_hook_executions', { limit: 50 });
    assert.equal(log.ok, true);
    assert.equal(log.value.length, 1);
    assert.match(log.value[0].timestamp, /\+00:00$/);
    assert.equal(log.value[0].summary, summary);

    const unknown = await app.invoke('fire_hook', { event: 'sessionstart', summary: '' });
    assert.deepEqual(unknown, { ok: false, error: 'Unbekanntes Hook-Event: sessionstart' });
  });

  test('blocked patterns and audit entries answer from the real program', async () => {
    const patterns = await app.invoke('get_blocked_patterns');
    assert.equal(patterns.value.length, 13);
    assert.equal(patterns.value[10], 'mkfs.');

    const wrote = await app.invoke('add_audit_entry', {
      category: 'guard_rail',
      action: 'create',
      itemId: 'r1',
      itemName: 'npm install *',
      oldValue: null,
      newValue: { pattern: 'npm install *' },
      reason: null,
      autoCorrected: false,
    });
    assert.deepEqual(wrote, { ok: true, value: null });
    await app.waitForLine(/^📋 Audit: Create GuardRail - npm install \*$/);
    const log = await app.invoke('get_audit_log', { limit: 50 });
    assert.equal(log.value.length, 1);
    assert.equal(log.value[0].category, 'GuardRail');
    assert.deepEqual(log.value[0].new_value, { pattern: 'npm install *' });
    const stats = await app.invoke('get_audit_stats');
    assert.deepEqual(stats.value, { total: 1, auto_corrected: 0, today: 1 });
  });
});

describe('permission rules across a restart', () => {
  test('a permanent rule comes back, a session rule does not', async () => {
    const data = mkdtempSync(join(tmpdir(), 'velmora-e2e-guard-data-'));
    try {
      const env = { XDG_DATA_HOME: data };
      let permanent;
      await withApp({ env }, async (app) => {
        await app.waitForPage();
        await app.waitForLine(/^🛡️ 0 permanente Permissions geladen$/);
        const args = { pattern: 'npm install *', tool: 'Bash', pathPattern: null, action: 'deny' };
        permanent = await app.invoke('add_permission', { ...args, permissionType: 'permanent' });
        assert.equal(permanent.ok, true, JSON.stringify(permanent));
        const session = await app.invoke('add_permission', { ...args, permissionType: 'session' });
        assert.equal(session.ok, true);
        const bad = await app.invoke('add_permission', { ...args, permissionType: 'Session' });
        assert.deepEqual(bad, { ok: false, error: 'Ungültiger Permission-Typ' });
        await app.waitForLine(new RegExp(`^✅ Permission hinzugefügt: ${permanent.value}$`));
      });
      await withApp({ env }, async (app) => {
        await app.waitForPage();
        await app.waitForLine(/^🛡️ 1 permanente Permissions geladen$/);
        const rules = await app.invoke('get_permissions');
        assert.equal(rules.value.length, 1);
        assert.equal(rules.value[0].id, permanent.value);
        assert.equal(rules.value[0].permission_type, 'Permanent');
        assert.equal(rules.value[0].action, 'Deny');
        const check = await app.invoke('check_action', { tool: 'Bash', command: 'npm install left-pad', path: null });
        assert.deepEqual(check.value, { allowed: false, risk: 'moderate', matched_rule: permanent.value });
      });
    } finally {
      rmSync(data, { recursive: true, force: true });
    }
  });
});

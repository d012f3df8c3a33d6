// The chat pipeline in the real program: a turn from the page's send_message to the streamed
// answer (with sticky context and the agent session to resume), the offline queue flushed through
// the same path, and an MCP server added from the page reaching ~/.claude.json and the daemon.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchWithStandIn } from './lib/stand_in.mjs';

describe('chat pipeline', () => {
  let app;
  let daemon;
  let run;
  const requests = () => daemon.requests();
  const waitFor = async (predicate, what) => {
    const deadline = Date.now() + 15_000;
    while (Date.now() < deadline) {
      const found = await predicate();
      if (found) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail(`timed out waiting for ${what}`);
  };
  const ok = async (name, args) => {
    const r = await app.invoke(name, args);
    assert.equal(r.ok, true, `${name}: ${JSON.stringify(r)}`);
    return r.value;
  };

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
    await app.execute(async () => {
      window.__seen = [];
      for (const name of ['claude-text', 'claude-result', 'all-stopped', 'message-queued', 'queue-flushed']) {
        await window.__VELMORA__.event.listen(name, (e) => window.__seen.push({ name, payload: e.payload }));
      }
    });
  });

  after(async () => {
    await run?.quit();
  });

  test('send_message answers at once and the turn streams back with context and resume id', async () => {
    await ok('set_sticky_context', { key: 'rule:e2e', value: 'Antworte kurz' });
    const session = await ok('create_session', { title: 'E2E' });
    await ok('set_claude_session_id', { sessionId: session.id, claudeSessionId: 'claude-e2e-1' });

    assert.equal(await ok('send_message', { message: 'Hallo Pipeline' }), 'Nachricht gesendet. Antwort folgt über Events.');
    const line = await waitFor(() => requests().find((r) => r.command === 'message'), 'the message line');
    assert.equal(line.message, 'Hallo Pipeline');
    assert.equal(line.resumeSessionId, 'claude-e2e-1');
    assert.match(line.context, /Antworte kurz/);
    await app.waitForLine(/^📨 Nachricht empfangen: Hallo Pipeline$/);
    await app.waitForLine(/^🔗 Session fortsetzen mit Claude-ID: Some\("claude-e2e-1"\)$/);

    const seen = await waitFor(async () => {
      const s = await app.execute(() => window.__seen);
      return s.some((e) => e.name === 'all-stopped') ? s : null;
    }, 'all-stopped');
    const result = seen.find((e) => e.name === 'claude-result').payload;
    assert.equal(result.session_id, 'claude-e2e-1');  // the daemon continued the resumed session
    assert.match(result.text, /Hallo Pipeline/);
  });

  test('queued messages are flushed oldest first through the same pipeline', async () => {
    const first = await ok('queue_message', { message: 'erst später 1' });
    await ok('queue_message', { message: 'erst später 2' });
    assert.equal(await ok('queue_count'), 2);
    assert.deepEqual(Object.keys(first).sort(), ['created_at', 'id', 'message', 'session_id']);
    assert.equal(await ok('flush_offline_queue'), 2);
    assert.equal(await ok('queue_count'), 0);
    // The daemon logs the lines and the page gets the events after the reply: wait for them.
    const sent = await waitFor(() => {
      const messages = requests().filter((r) => r.command === 'message').map((r) => r.message);
      return messages.includes('erst später 2') ? messages : null;
    }, 'both queued message lines');
    assert.deepEqual(sent.slice(-2), ['erst später 1', 'erst später 2']);
    const seen = await waitFor(async () => {
      const s = await app.execute(() => window.__seen);
      return s.some((e) => e.name === 'queue-flushed') ? s : null;
    }, 'queue-flushed');
    assert.equal(seen.filter((e) => e.name === 'message-queued').length, 2);
    assert.deepEqual(seen.filter((e) => e.name === 'queue-flushed').map((e) => e.payload), [2]);
  });

  test('an MCP server added from the page lands in ~/.claude.json and reaches the daemon', async () => {
    assert.equal(
      await ok('add_mcp_server', { name: 'dateien', command: 'npx', args: ['-y', 'fs-server'], env: { ROOT: '/tmp' } }),
      "MCP-Server 'dateien' hinzugefügt");
    const text = readFileSync(join(app.home, '.claude.json'), 'utf8');
    assert.equal(text, JSON.stringify({ mcpServers: { dateien: { args: ['-y', 'fs-server'], command: 'npx', env: { ROOT: '/tmp' }, type: 'stdio' } } }, null, 2));
    const sent = await waitFor(() => requests().find((r) => r.command === 'set-mcp-servers'), 'set-mcp-servers');
    assert.deepEqual(Object.keys(sent.servers), ['dateien']);
    assert.deepEqual(await ok('list_mcp_servers'),
      [{ name: 'dateien', type: 'stdio', command: 'npx', args: ['-y', 'fs-server'], env: { ROOT: '/tmp' } }]);
    assert.equal(await ok('set_agent_mode', { mode: 'experten' }), 'experten');
    await waitFor(() => requests().find((r) => r.command === 'set-mode' && r.mode === 'experten'), 'set-mode');
  });
});

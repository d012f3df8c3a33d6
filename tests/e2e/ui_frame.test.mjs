// The web UI frame in the real program: a turn played through the stand-in bridge daemon streams
// into the message view (Markdown, code block), the status bar shows tokens and cost, a tool card
// and the diff of a file change appear and reject restores the file, and hostile agent output
// neither runs script nor navigates the app.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until, untilEqual } from './lib/until.mjs';


describe('web UI frame', () => {
  let app;
  let daemon;
  let run;

  // Daemon events as the real daemon writes them, one line each.
  async function events(...list) {
    for (const [event, payload] of list) await daemon.emit(event, payload);
  }

  const lastAssistant = () =>
    app.execute(() => {
      const all = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')];
      const m = all[all.length - 1];
      return m ? { html: m.querySelector('.markdown')?.innerHTML ?? '', text: m.textContent } : null;
    });

  before(async () => {
    run = await launchWithStandIn();
    ({ app, daemon } = run);
    // An active session, loaded by the page's start-up after a reload: results are then counted
    // and file checkpoints stored for it.
    const created = await app.invoke('create_session', { title: 'UI-Rahmen' });
    assert.equal(created.ok, true, JSON.stringify(created));
    await app.navigate(await app.url());
    await app.waitForPage();
    await until('Start-up mit aktiver Session', () =>
      app.execute(() => document.querySelector('[data-testid="version"]')?.textContent ?? null),
    );
  });

  after(async () => {
    await run?.quit();
  });

  test('the layout frames the main page: version badge, empty chat and the token count', async () => {
    await untilEqual(
      'Rahmen der Hauptseite',
      () =>
        app.execute(() => ({
          version: document.querySelector('[data-testid="version"]')?.textContent ?? null,
          empty: document.body.textContent.includes('✱ Claude Code'),
          tokens: document.querySelector('[data-testid="status-tokens"]')?.textContent ?? null,
        })),
      { version: `v${process.env.VELMORA_EXPECTED_VERSION ?? '20260427-1558'}`, empty: true, tokens: '0 t (0%)' },
    );
  });

  test('a streamed turn shows Markdown with a code block, then tokens and cost in the status bar', async () => {
    await events(
      ['agent-started', { id: 'agent-e2e', type: 'Main', task: 'Test', model: 'sonnet' }],
      ['text', { text: 'Hier ist **fetter** Text' }],
      ['text', { text: ' und Code:\n\n```js\nconst x = 1 < 2;\n```\n' }],
    );
    const streamed = await until('gestreamte Antwort', async () => {
      const m = await lastAssistant();
      return m && m.html.includes('code-block-wrapper') ? m : null;
    });
    assert.match(streamed.html, /<strong>fetter<\/strong>/);
    await untilEqual(
      'Codeblock mit Kopfzeile',
      () =>
        app.execute(() => {
          const w = document.querySelector('.code-block-wrapper');
          return { lang: w.getAttribute('data-lang'), code: w.querySelector('code')?.textContent, header: w.querySelector('.code-block-header')?.textContent };
        }),
      { lang: 'js', code: 'const x = 1 < 2;', header: 'js📋' },
    );

    await events(
      ['result', { session_id: 'cs-e2e', cost: 0.0123, tokens: { input: 12345, output: 67 }, model: 'claude-sonnet-4-5-20250929', text: 'egal' }],
      ['agent-stopped', { id: 'agent-e2e' }],
      ['all-stopped', {}],
    );
    await untilEqual(
      'Statusleiste nach dem Ergebnis',
      () =>
        app.execute(() => ({
          tokens: document.querySelector('[data-testid="status-tokens"]')?.textContent,
          cost: document.querySelector('[data-testid="status-cost"]')?.textContent ?? null,
          mode: document.querySelector('[data-testid="status-mode"]')?.textContent.replace(/\s+/g, ''),
        })),
      { tokens: '12.345 t (6%)', cost: '0.012 $', mode: 'sonnet-4-5·Solo' },
    );

    // The main window wrote the answer of the turn nobody else claimed.
    const session = (await app.invoke('get_active_session')).value;
    const stored = await until('gespeicherte Antwort', async () => {
      const rows = (await app.invoke('load_messages', { sessionId: session.id })).value;
      return rows.length ? rows : null;
    });
    assert.equal(stored.length, 1);
    assert.equal(stored[0].content, 'Hier ist **fetter** Text und Code:\n\n```js\nconst x = 1 < 2;\n```\n');
    assert.equal(stored[0].model, 'claude-sonnet-4-5-20250929');
  });

  test('a tool card and the diff of a file change appear, and reject restores the file on disk', async () => {
    const file = join(daemon.dir, 'notiz.txt');
    writeFileSync(file, 'erste Zeile\nalt\nletzte Zeile\n');
    // A file touched just before a change is announced may hold the tool's text and gets no
    // checkpoint: let its times fall behind first.
    await until('Datei älter als die Ankündigung', () => (Date.now() - statSync(file).ctimeMs > 200 ? true : null));
    await events(
      ['agent-started', { id: 'agent-edit', type: 'Main' }],
      ['tool-start', { id: 'tool-edit-1', tool: 'Edit', input: { file_path: file, old_string: 'alt', new_string: 'neu' } }],
    );
    assert.equal(
      await daemon.control({ op: 'checkpoint', path: file, content: 'erste Zeile\nneu\nletzte Zeile\n', toolId: 'tool-edit-1', tool: 'Edit' }),
      'ok',
    );
    await events(['tool-end', { id: 'tool-edit-1', tool: 'Edit', success: true, output: 'ok' }]);

    // The diff comes with the checkpoint, the ✓ with the tool's end: wait for both.
    const card = await until('Diff mit Knöpfen, Werkzeug beendet', () =>
      app.execute(() => {
        const c = document.querySelector('[data-testid="tool-card"][data-tool="Edit"]');
        const diff = c?.querySelector('[data-testid="diff-view"]');
        const reject = diff && [...diff.querySelectorAll('button')].find((b) => b.textContent.includes('Zurueck'));
        return reject && c.querySelector('.head').textContent.trim().endsWith('✓')
          ? {
              head: c.querySelector('.head').textContent.replace(/\s+/g, ' ').trim(),
              removed: [...diff.querySelectorAll('.line.removed .text')].map((e) => e.textContent),
              added: [...diff.querySelectorAll('.line.added .text')].map((e) => e.textContent),
            }
          : null;
      }),
    );
    assert.match(card.head, /^▸ ✏️ Edit · .+\/notiz\.txt ✓$/);
    assert.deepEqual(card, { ...card, removed: ['alt'], added: ['neu'] });
    assert.equal(readFileSync(file, 'utf8'), 'erste Zeile\nneu\nletzte Zeile\n');

    await app.execute(() =>
      [...document.querySelectorAll('[data-testid="diff-view"] button')].find((b) => b.textContent.includes('Zurueck')).click(),
    );
    await until('Datei wiederhergestellt', () => readFileSync(file, 'utf8') === 'erste Zeile\nalt\nletzte Zeile\n');
    await until('Knöpfe verschwunden', () =>
      app.execute(() => ![...document.querySelectorAll('[data-testid="diff-view"] button')].some((b) => b.textContent.includes('Zurueck'))),
    );
    await events(['agent-stopped', { id: 'agent-edit' }], ['all-stopped', {}]);
  });

  test('hostile agent output runs no script and a link click opens outside instead of navigating', async () => {
    const before = await app.url();
    await events(
      ['agent-started', { id: 'agent-evil', type: 'Main' }],
      ['text', { text: 'Böse: <img src="x" onerror="window.__pwned = 1"> <script>window.__pwned = 2</script>\n\n' }],
      ['text', { text: '<svg onload="window.__pwned = 3"></svg> [klick](javascript:window.__pwned=4) ' }],
      ['text', { text: '<iframe srcdoc="<script>parent.__pwned = 5</script>"></iframe> [rel](/presentation) ' }],
      ['text', { text: '[Doku](https://example.org/velmora-doku)\n' }],
    );
    const links = await until('gerenderte Links', () =>
      app.execute(() => {
        const a = [...document.querySelectorAll('.markdown a')];
        return a.some((l) => l.textContent === 'Doku') ? a.map((l) => [l.textContent, l.getAttribute('href'), l.getAttribute('target')]) : null;
      }),
    );
    assert.deepEqual(links.slice(-3), [
      ['klick', null, null],
      ['rel', null, null],
      ['Doku', 'https://example.org/velmora-doku', '_blank'],
    ]);
    // Give any handler a chance to fire before looking.
    await new Promise((r) => setTimeout(r, 300));
    const dangerous = await app.execute(() => ({
      pwned: window.__pwned ?? null,
      frames: document.querySelectorAll('iframe, script:not([src]), .markdown svg, .markdown [onerror], .markdown [onload]').length,
    }));
    assert.deepEqual(dangerous, { pwned: null, frames: 0 });

    await app.execute(() => [...document.querySelectorAll('.markdown a')].find((l) => l.textContent === 'Doku').click());
    await app.waitForLine(/^🧪 open https:\/\/example\.org\/velmora-doku$/);
    await app.execute(() => [...document.querySelectorAll('.markdown a')].find((l) => l.textContent === 'rel').click());
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.url(), before);
    assert.equal(await app.execute(() => window.__pwned ?? null), null);
    await events(['agent-stopped', { id: 'agent-evil' }], ['all-stopped', {}]);
  });

  test('the detached chat and presentation windows load their own page inside the layout', async () => {
    const [mainHandle] = await app.windowHandles();
    for (const [open, close, path, page] of [
      ['chat_window_open', 'chat_window_close', '/chat-window', 'chat-window'],
      ['presentation_open', 'presentation_close', '/presentation', 'presentation'],
    ]) {
      await app.invokeOk(open);
      await app.switchToPage(path);
      const shown = await until(`${path} geladen`, () =>
        app.execute(
          (id) =>
            document.querySelector('[data-testid="version"]') && document.querySelector(`[data-testid="${id}"]`)
              ? id
              : null,
          page,
        ),
      );
      assert.equal(shown, page);
      await app.switchToWindow(mainHandle);
      await app.invokeOk(close);
      await until('ein Fenster', async () => (await app.windowHandles()).length === 1);
    }
    // The main window itself cannot be sent to another window's page.
    const base = (await app.url()).replace(/\/[^/]*$/, '');
    await app.webdriver('POST', '/timeouts', { pageLoad: 2000 });
    await app.navigate(base + '/presentation').catch(() => {});
    assert.equal(new URL(await app.url()).pathname, '/');
    assert.equal(await app.execute(() => Boolean(document.querySelector('[data-testid="presentation"]'))), false);
  });
});

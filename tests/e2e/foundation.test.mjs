// The program's foundation, driven for real: window `main` with our page, the command bridge, the
// event broadcast between pages, and the navigation fence around our origin.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from './lib/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('foundation', () => {
  let app;
  let uiEmbedded = false;

  before(async () => {
    app = await launch();
    await app.waitForPage();
    uiEmbedded = await app.execute(() => fetch('/index.html').then((r) => r.status === 200));
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('the main window shows our page and the setup hook opened the database', async (t) => {
    assert.match(await app.url(), /^velmora:\/\/app\//);
    await app.waitForLine(/^🗄️ MySQL Pool erstellt \(:3306\)$/);
    const dbLine = await app.waitForLine(/^📦 Datenbank: /);
    assert.ok(dbLine.includes(join(app.dataDir, 'velmora.db')), dbLine);
    assert.ok(existsSync(join(app.dataDir, 'velmora.db')));

    // Missing files are a 404 of our scheme, never another page.
    const missing = await app.execute(() =>
      fetch('/assets/does-not-exist.js').then((r) => ({ status: r.status, ok: r.ok })),
    );
    assert.deepEqual(missing, { status: 404, ok: false });

    // Automation mode: a secure context with WebKit's mock capture devices on the main view.
    const page = await app.execute(async () => ({
      secure: window.isSecureContext,
      kinds: (await navigator.mediaDevices.enumerateDevices()).map((d) => d.kind),
    }));
    assert.equal(page.secure, true);
    assert.ok(page.kinds.includes('audioinput'), JSON.stringify(page.kinds));

    if (!uiEmbedded) {
      t.skip('built without the UI: no index.html embedded');
      return;
    }
    assert.equal(await app.title(), 'Velmora');
    const size = await app.webdriver('GET', '/window/rect');
    assert.ok(size.width >= 800 && size.height >= 600, JSON.stringify(size));
  });

  test('the start page holds the main screen, which the app takes over; other windows start empty', async (t) => {
    if (!uiEmbedded) {
      t.skip('built without the UI: no index.html embedded');
      return;
    }
    const mark = await app.execute(() => performance.getEntriesByName('app-mounted')[0]?.detail);
    assert.deepEqual(mark, { hydrated: true }, 'the first screen in the page matched the app and was kept');
    const [main, chat] = await app.execute(() =>
      Promise.all(['/', '/chat-window'].map((path) => fetch(path).then((r) => r.text()))),
    );
    assert.match(main, /<div id="app" data-entry="\/_app\/[^"]+\.js"><!--\[-->.*data-testid="chat-input"/s);
    assert.match(chat, /<div id="app"><\/div>/);
  });

  test('get_current_version answers the build stamp through the bridge', async () => {
    const reply = await app.invoke('get_current_version');
    assert.equal(reply.ok, true, JSON.stringify(reply));
    const pinned = process.env.VELMORA_EXPECTED_VERSION;
    if (pinned) assert.equal(reply.value, pinned);
    else assert.match(reply.value, /^\d{8}-\d{4}$/);
  });

  test('unknown names reject with the not-found error, matched byte for byte', async () => {
    for (const name of ['nope', 'Get_current_version', 'get_current_version ', 'get_current_versio', 'get_current_version_x']) {
      const reply = await app.invoke(name);
      assert.deepEqual(reply, { ok: false, error: `Befehl \`${name}\` nicht gefunden` }, name);
    }
    // Argument errors and plugin refusals come back as rejections too, with their text intact.
    const plugin = await app.invoke('plugin:shell|execute', { program: 'sh' });
    assert.deepEqual(plugin, { ok: false, error: 'Befehl `plugin:shell|execute` nicht gefunden' });
  });

  test('a NUL inside a command name is part of the name: nothing runs under the name before it', async () => {
    const result = await app.execute(async () => {
      const v = window.__VELMORA__;
      const heard = [];
      const unlisten = await v.event.listen('nul-probe', (e) => heard.push(e.payload));
      const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: e.message }));
      const replies = [
        await settle(v.invoke('get_current_version\u0000junk')),
        await settle(v.invoke('get_current_version\u0000')),
        await settle(v.invoke('plugin:event|emit\u0000x', { event: 'nul-probe', payload: 1 })),
      ];
      // An event emitted properly afterwards arrives, so a wrongly routed one would have too.
      await v.event.emit('nul-probe', 2);
      const deadline = Date.now() + 10_000;
      while (heard.length < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      unlisten();
      return { replies, heard };
    });
    assert.deepEqual(result.replies, [
      { ok: false, error: 'Befehl `get_current_version\\u0000junk` nicht gefunden' },
      { ok: false, error: 'Befehl `get_current_version\\u0000` nicht gefunden' },
      { ok: false, error: 'Befehl `plugin:event|emit\\u0000x` nicht gefunden' },
    ]);
    assert.deepEqual(result.heard, [2]);

    // Error texts reach the page whole: what follows a NUL is not cut off.
    const failures = await app.execute(async () => {
      const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: e.message }));
      return [await settle(window.__VELMORA__.invoke('dbus_run_action', { actionId: 'a\u0000b', arg: null }))];
    });
    assert.deepEqual(failures, [{ ok: false, error: 'Unbekannte Aktion: a\u0000b' }]);
  });

  test('arguments and payloads nested past 128 levels are argument errors, even 60,000 deep', async () => {
    const pid = app.programPid();
    // Posted as JSON text straight to the handler, as a hostile page could; the page's own
    // JSON.stringify is not what stands in the way.
    const replies = await app.execute(async () => {
      const post = (cmd, args) =>
        window.webkit.messageHandlers.velmora.postMessage({ cmd, args }).then(
          // A failure comes as "!" and its text.
          (text) => (text.startsWith('!') ? { ok: false, error: text.slice(1) } : { ok: true, value: JSON.parse(text) }),
          (e) => ({ ok: false, error: e.message }),
        );
      const nested = (n) => '['.repeat(n) + ']'.repeat(n);
      return [
        await post('plugin:event|emit', `{"event":"deep","payload":${nested(60000)}}`),
        await post('get_session', `{"id":${nested(60000)}}`),
        await post('plugin:event|emit', `{"event":"deep","payload":${nested(129)}}`),
        await post('plugin:event|emit', `{"event":"deep","payload":${nested(128)}}`),
      ];
    });
    assert.deepEqual(replies, [
      { ok: false, error: 'invalid args `payload` for command `plugin:event|emit`: recursion limit exceeded' },
      { ok: false, error: 'invalid args `id` for command `get_session`: recursion limit exceeded' },
      { ok: false, error: 'invalid args `payload` for command `plugin:event|emit`: recursion limit exceeded' },
      { ok: true, value: null },
    ]);
    const after = await app.invoke('get_current_version');
    assert.equal(after.ok, true, JSON.stringify(after));
    assert.equal(app.programPid(), pid);
  });

  test('events emitted by a page reach its listeners in order, and only listeners present', async () => {
    const result = await app.execute(async () => {
      const v = window.__VELMORA__;
      const seen = [];
      const late = [];
      const unlisten = await v.event.listen('e2e-order', (e) => seen.push(e.payload));
      for (let i = 0; i < 25; i++) v.event.emit('e2e-order', { i, text: `„Grüße“ ${i} </script>'"` });
      const deadline = Date.now() + 10_000;
      while (seen.length < 25 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      // A listener registered now gets nothing of what came before.
      const unlistenLate = await v.event.listen('e2e-order', (e) => late.push(e.payload));
      unlisten();
      await v.event.emit('e2e-order', { i: 'after' });
      const deadline2 = Date.now() + 10_000;
      while (late.length < 1 && Date.now() < deadline2) await new Promise((r) => setTimeout(r, 20));
      unlistenLate();
      let badName;
      try {
        await v.event.emit('bad name', 1);
      } catch (e) {
        badName = e.message;
      }
      return { seen, late, badName, errorIsError: true };
    });
    assert.deepEqual(
      result.seen.map((p) => p.i),
      Array.from({ length: 25 }, (_, i) => i),
    );
    assert.equal(result.seen[3].text, `„Grüße“ 3 </script>'"`);
    assert.deepEqual(result.late, [{ i: 'after' }]);
    assert.equal(result.badName, 'Ungültiger Eventname: `bad name`');
  });

  test('_blank links to the web open with the default program and the page stays', async () => {
    await app.execute(() => {
      const a = document.createElement('a');
      a.href = 'https://example.com/hilfe?x=1';
      a.target = '_blank';
      a.id = 'e2e-link';
      a.textContent = 'Hilfe';
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    await app.waitForLine(/^🧪 open https:\/\/example\.com\/hilfe\?x=1$/);
    assert.match(await app.url(), /^velmora:\/\/app\//);

    // Without target _blank the link is an ordinary navigation: refused, not handed out.
    await app.execute(() => {
      const a = document.createElement('a');
      a.href = 'https://example.com/gleiches-fenster';
      a.textContent = 'Hier';
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    await sleep(1000);
    assert.equal(app.lines.filter((l) => l.includes('gleiches-fenster')).length, 0);
    assert.match(await app.url(), /^velmora:\/\/app\//);
  });

  test('nothing outside our origin is loaded, framed or opened, and the bridge stays ours', async () => {
    const hits = [];
    const server = createServer((req, res) => {
      hits.push(req.url);
      res.end('<html><body>fremd</body></html>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const foreign = `http://127.0.0.1:${server.address().port}`;
    try {
      // WebDriver navigation, page navigation, an iframe, a data: frame and window.open.
      // A refused navigation never loads: keep the driver's page-load wait short.
      await app.webdriver('POST', '/timeouts', { pageLoad: 2000 });
      await app.navigate(`${foreign}/driver`).catch(() => {});
      const before = await app.execute(() => location.href);
      assert.match(before, /^velmora:\/\/app\//);
      const inPage = await app.execute(async (base) => {
        const frame = document.createElement('iframe');
        frame.src = `${base}/frame`;
        document.body.appendChild(frame);
        const dataFrame = document.createElement('iframe');
        dataFrame.src = 'data:text/html,<script>parent.postMessage("data-frame-ran","*")</script>';
        let dataFrameRan = false;
        window.addEventListener('message', (e) => {
          if (e.data === 'data-frame-ran') dataFrameRan = true;
        });
        document.body.appendChild(dataFrame);
        const popup = window.open(`${base}/popup`, '_blank');
        await new Promise((r) => setTimeout(r, 1500));
        let frameReadable = 'no';
        try {
          frameReadable = frame.contentWindow.location.href;
        } catch (e) {
          frameReadable = 'cross-origin';
        }
        frame.remove();
        dataFrame.remove();
        return { popup: popup === null, dataFrameRan, frameReadable };
      }, foreign);
      assert.equal(inPage.popup, true);
      assert.equal(inPage.dataFrameRan, false);
      assert.notEqual(inPage.frameReadable, 'cross-origin');

      await app.execute((base) => {
        location.href = `${base}/top`;
      }, foreign);
      await sleep(1500);
      assert.match(await app.url(), /^velmora:\/\/app\//);
      assert.deepEqual(hits, [], `foreign requests: ${hits.join(', ')}`);

      // The bridge still answers our page.
      const reply = await app.invoke('get_current_version');
      assert.equal(reply.ok, true);
      assert.equal((await app.windowHandles()).length, 1);
    } finally {
      server.close();
    }
  });
});

describe('lifecycle', () => {
  let app;
  before(async () => {
    app = await launch({ screenshots: true });
    await app.waitForPage();
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('replies still in flight when the page reloads are dropped without harm', async () => {
    const pid = app.programPid();
    assert.ok(pid, 'program pid');
    for (let round = 0; round < 3; round++) {
      await app.execute(() => {
        for (let i = 0; i < 40; i++) {
          window.__VELMORA__.invoke('get_all_settings', {}).catch(() => {});
          window.__VELMORA__.invoke('get_current_version', {}).catch(() => {});
        }
        setTimeout(() => location.reload(), 0);
      });
      await sleep(300);
      await app.waitForPage();
    }
    const reply = await app.invoke('get_current_version');
    assert.equal(reply.ok, true);
    assert.equal(app.programPid(), pid);
  });

  test('events reach every open window; closing one window leaves the program running', async () => {
    const pid = app.programPid();
    const [mainHandle] = await app.windowHandles();
    await app.execute(async () => {
      window.__e2eGot = [];
      await window.__VELMORA__.event.listen('e2e-window', (e) => window.__e2eGot.push(e.payload));
    });
    const second = await app.webdriver('POST', '/window/new', { type: 'window' });
    assert.equal((await app.windowHandles()).length, 2);
    await app.switchToWindow(second.handle);
    await app.waitForPage();
    assert.equal((await app.invoke('get_current_version')).ok, true);
    const own = await app.execute(async () => {
      const got = [];
      await window.__VELMORA__.event.listen('e2e-window', (e) => got.push(e.payload));
      await window.__VELMORA__.event.emit('e2e-window', { from: 'second' });
      const deadline = Date.now() + 5000;
      while (got.length < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return got;
    });
    assert.deepEqual(own, [{ from: 'second' }]);
    await app.webdriver('DELETE', '/window');
    await app.switchToWindow(mainHandle);
    const deadline = Date.now() + 5000;
    let got = [];
    while (got.length < 1 && Date.now() < deadline) {
      got = await app.execute(() => window.__e2eGot);
      if (got.length < 1) await sleep(50);
    }
    assert.deepEqual(got, [{ from: 'second' }]);
    assert.deepEqual(await app.windowHandles(), [mainHandle]);
    assert.equal(app.programPid(), pid);
  });

  test('the view can be captured as an image', async () => {
    const png = await app.screenshot();
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.ok(png.length > 1000);
  });

  test('closing the last window ends the program', async () => {
    const pid = app.programPid();
    assert.ok(pid);
    await app.webdriver('DELETE', '/window').catch(() => {});
    const deadline = Date.now() + 15_000;
    while (app.programPid() !== null && Date.now() < deadline) await sleep(100);
    assert.equal(app.programPid(), null);
  });
});

describe('start without a display', () => {
  test('a failed build ends with its message and status 1, after the pool line without the password', async () => {
    const env = { ...process.env, CLAUDE_MYSQL_HOST: 'db.example', CLAUDE_MYSQL_PASS: 'geheim-123' };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(process.env.VELMORA_BIN, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const code = await new Promise((resolve) => child.on('exit', resolve));
    assert.equal(code, 1);
    assert.equal(out, '🗄️ MySQL Pool erstellt (db.example:3306)\n');
    assert.match(err, /^Fehler beim Erstellen der App: .+/m);
    assert.ok(!(out + err).includes('geheim-123'));
  });
});

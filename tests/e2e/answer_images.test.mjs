// Images in agent answers in the real program: a remote image is shown as a link to it, nothing
// asks its server for it (a local server counts every request), and a click opens the address
// outside the app; a data-URL image is drawn inline.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';

// A 1×1 PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let run;
let server;
const requests = [];

before(async () => {
  server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(Buffer.from(PNG.split(',')[1], 'base64'));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  run = await launchWithStandIn();
  const created = await run.app.invoke('create_session', { title: 'Bilder' });
  assert.equal(created.ok, true, JSON.stringify(created));
});

after(async () => {
  await run?.quit();
  server?.close();
});

test('a remote image becomes a link that loads nothing and opens outside; a data image stays inline', async () => {
  const { app, daemon } = run;
  const origin = `127.0.0.1:${server.address().port}`;
  const chart = `http://${origin}/umsatz.png?sitzung=geheim`;
  const raw = `http://${origin}/roh.png`;
  const text = `Hier der Verlauf:\n\n![Umsatz](${chart})\n\n<img src="${raw}" alt="Roh">\n\n![Punkt](${PNG})\n`;
  for (const [event, payload] of [
    ['agent-started', { id: 'agent-img', type: 'Main' }],
    ['text', { text }],
    ['agent-stopped', { id: 'agent-img' }],
    ['all-stopped', {}],
  ]) await daemon.emit(event, payload);

  const shown = await until('Bilder als Links und inline', () =>
    app.execute(() => {
      const md = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"] .markdown')].pop();
      const inline = md?.querySelector('img');
      if (!md || !inline || !inline.complete) return null;
      return {
        links: [...md.querySelectorAll('a.remote-image')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target')]),
        images: [...md.querySelectorAll('img')].map((i) => [i.getAttribute('src').slice(0, 22), i.naturalWidth]),
      };
    }),
  );
  assert.deepEqual(shown.links, [
    [`🖼 Umsatz (${origin})`, chart, '_blank'],
    [`🖼 Roh (${origin})`, raw, '_blank'],
  ]);
  assert.deepEqual(shown.images, [['data:image/png;base64,', 1]]);

  // Loaded resources of the page: none from the remote server; the server heard nothing either.
  const remote = await app.execute((o) => performance.getEntriesByType('resource').filter((e) => e.name.includes(o)).length, origin);
  assert.equal(remote, 0);
  assert.deepEqual(requests, []);

  await app.execute(() => document.querySelector('a.remote-image').click());
  await app.waitForLine(new RegExp(`^🧪 open ${chart.replace(/[.?]/g, '\\$&')}$`));
  assert.deepEqual(requests, []);
});

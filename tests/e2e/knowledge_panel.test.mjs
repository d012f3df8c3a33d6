// The knowledge panel in the real program: against a private MariaDB it lists, saves an entry
// typed into its form, finds it with a full-text search started by Enter, and shows it in the
// detail (content as text, the server's date read in WebKit), where Escape closes only the detail;
// without a server it shows "Offline" and nothing but the failure and the retry button. Each part
// runs this file again inside tests/knowledge/run-with-mariadb.sh (its own network namespace).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launch } from './lib/harness.mjs';
import { runInsideMariadb } from './lib/inside_mariadb.mjs';
import { until, untilEqual } from './lib/until.mjs';

const thisFile = fileURLToPath(import.meta.url);
// "server" or "offline" inside the namespace, unset in the outer run.
const part = process.env.VELMORA_E2E_KB_PANEL;
const ENTER = '\uE007';
const ESCAPE = '\uE00C';

const KB_ENV = ['CLAUDE_MYSQL_HOST', 'CLAUDE_MYSQL_USER', 'CLAUDE_MYSQL_PASS', 'CLAUDE_MYSQL_DB'];

describe('knowledge panel', { skip: Boolean(part) }, () => {
  for (const [name, flags, inner] of [
    ['against a private MariaDB', [], 'server'],
    ['without a server', ['--no-server'], 'offline'],
  ]) {
    test(name, () => {
      const run = runInsideMariadb(thisFile, { VELMORA_E2E_KB_PANEL: inner }, 200_000, flags);
      assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
      assert.match(run.stdout, /ℹ pass [1-9]/);
      assert.match(run.stdout, /ℹ fail 0/);
    });
  }
});

// One launch of the program with the namespace's knowledge-base settings, and the page helpers.
function panelSuite() {
  const ctx = {};
  before(async () => {
    const env = {};
    for (const k of KB_ENV) env[k] = process.env[k];
    ctx.app = await launch({ env });
    await ctx.app.waitForPage();
  });
  after(async () => {
    await ctx.app?.quit();
  });

  const app = () => ctx.app;
  ctx.type = async (selector, text) => {
    const el = await app().webdriver('POST', '/element', { using: 'css selector', value: selector });
    await app().webdriver('POST', `/element/${Object.values(el)[0]}/value`, { text });
  };
  ctx.pressKey = (key) =>
    app().webdriver('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
    });
  ctx.click = (selector) => app().execute((s) => document.querySelector(s).click(), selector);
  ctx.clickText = (selector, text) =>
    app().execute((s, t) => [...document.querySelectorAll(s)].find((b) => b.textContent.trim() === t).click(), selector, text);
  ctx.openKnowledgeTab = async () => {
    await ctx.click('[aria-label="Werkzeug-Navigation"] [data-section="memory"]');
    await until('Speicher-Schublade', () => app().execute(() => Boolean(document.querySelector('[data-testid="drawer"] [data-tab="knowledge"]'))));
    await ctx.click('[data-testid="drawer"] [data-tab="knowledge"]');
  };
  ctx.state = () =>
    app().execute(() => {
      const q = (s) => document.querySelector(s);
      return {
        badge: q('[data-testid="knowledge-badge"]')?.textContent ?? null,
        results: [...document.querySelectorAll('[data-testid="knowledge-result"] .title')].map((t) => t.textContent),
        detail: Boolean(q('[data-testid="knowledge-detail"]')),
        form: Boolean(q('[data-testid="knowledge-form"]')),
        drawer: Boolean(q('[data-testid="drawer"]')),
      };
    });
  return ctx;
}

describe('knowledge panel against a private MariaDB', { skip: part !== 'server' }, () => {
  const ui = panelSuite();

  test('lists, saves a typed entry, finds it by Enter and shows it; Escape closes the detail, then the drawer', async () => {
    const { app } = ui;
    const seeded = await app.invoke('save_knowledge', {
      entry: { category: 'setup', title: 'Docker-Netz anlegen', content: 'docker network create werkbank', tags: null, priority: 3, source: 'Test' },
    });
    assert.equal(seeded.ok, true, JSON.stringify(seeded));
    // Ten "4 - Niedrig" entries: listed least important first they would fill the ten rows of the
    // recent list, and an entry saved with the form's default priority would never show.
    for (let i = 0; i < 10; i++) {
      const low = await app.invoke('save_knowledge', {
        entry: { category: 'setup', title: `Nebensache ${i}`, content: 'unwichtig', tags: null, priority: 4, source: 'Test' },
      });
      assert.equal(low.ok, true, JSON.stringify(low));
    }

    await ui.openKnowledgeTab();
    await until('verbunden, Liste geladen', async () => {
      const s = await ui.state();
      return s.badge === 'Verbunden' && s.results.includes('Docker-Netz anlegen') ? s : null;
    });
    assert.deepEqual(
      await app.execute(() => [...document.querySelectorAll('[data-testid="knowledge-panel"] .chip')].map((c) => c.textContent.trim())),
      ['Alle', '⚙️ setup (11)'],
    );

    // The form, typed with real keys; Enter in its text area is a new line, not a search.
    await ui.clickText('[data-testid="knowledge-panel"] button', '💡 Das merken');
    await until('Formular offen', async () => (await ui.state()).form);
    await ui.type('[data-testid="knowledge-form-title"]', 'Brueckenlager pruefen');
    await ui.type('[data-testid="knowledge-form-content"]', 'Die Quergurtschrauben <b>fett</b> nachziehen.' + ENTER + 'Zweite Zeile');
    await ui.type('[data-testid="knowledge-form-tags"]', 'bau, wartung');
    await ui.clickText('[data-testid="knowledge-form"] button', '💾 Speichern');
    const listed = await until('gespeichert, Formular zu, Liste neu', async () => {
      const s = await ui.state();
      return !s.form && s.results.includes('Brueckenlager pruefen') ? s : null;
    });
    // Most important first: the saved entry (2 - Hoch), the seeded one (3), then the low ones.
    assert.deepEqual(listed.results.slice(0, 2), ['Brueckenlager pruefen', 'Docker-Netz anlegen']);
    const recent = await app.invoke('get_recent_knowledge', { limit: 10 });
    const saved = recent.value.find((e) => e.title === 'Brueckenlager pruefen');
    assert.deepEqual(
      { category: saved.category, content: saved.content, tags: saved.tags, priority: saved.priority, source: saved.source },
      { category: 'pattern', content: 'Die Quergurtschrauben <b>fett</b> nachziehen.\nZweite Zeile', tags: 'bau, wartung', priority: 2, source: 'Velmora' },
    );
    await until('Chip der neuen Kategorie', () =>
      app.execute(() => [...document.querySelectorAll('[data-testid="knowledge-panel"] .chip')].some((c) => c.textContent.trim() === '📋 pattern (1)')),
    );

    await ui.type('[data-testid="knowledge-search"]', 'Quergurtschrauben' + ENTER);
    await untilEqual('Treffer der Volltextsuche', async () => (await ui.state()).results, ['Brueckenlager pruefen']);
    assert.match(await app.execute(() => document.querySelector('[data-testid="knowledge-result"] .relevance')?.textContent ?? ''), /^(\d+\.\d|0\.\d+|<0\.001)$/);

    await ui.click('[data-testid="knowledge-result"]');
    await until('Detail offen', async () => (await ui.state()).detail);
    const detail = await app.execute(() => {
      const d = document.querySelector('[data-testid="knowledge-detail"]');
      return {
        content: d.querySelector('[data-testid="knowledge-detail-content"]').textContent,
        markup: d.querySelectorAll('b').length,
        date: d.querySelector('[data-testid="knowledge-detail-date"]').textContent,
      };
    });
    const [, y, m, d] = /^\d\d(\d\d)-(\d\d)-(\d\d) /.exec(saved.updated_at);
    assert.deepEqual(detail, { content: saved.content, markup: 0, date: `${d}.${m}.${y}` });

    await ui.pressKey(ESCAPE);
    await untilEqual('nur das Detail zu', async () => {
      const s = await ui.state();
      return { detail: s.detail, drawer: s.drawer };
    }, { detail: false, drawer: true });

    // "*" is read as a plain word: no server error, the empty result is said as such.
    await app.execute(() => {
      const field = document.querySelector('[data-testid="knowledge-search"]');
      field.value = '*';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await ui.type('[data-testid="knowledge-search"]', ENTER);
    await untilEqual('Suche nach * ohne Fehler', () =>
      app.execute(() => ({
        error: document.querySelector('[data-testid="knowledge-list-error"]')?.textContent ?? null,
        empty: document.querySelector('[data-testid="knowledge-results"] .empty')?.textContent ?? null,
      })),
      { error: null, empty: 'Keine Treffer für "*"' },
    );
    await ui.pressKey(ESCAPE);
    await until('Schublade zu', async () => !(await ui.state()).drawer);
  });

  test('a long word without hits and a 500-character title stay inside the drawer', async () => {
    const { app } = ui;
    const title = `Titel ${'lang '.repeat(99)}`.slice(0, 500);
    await app.invokeOk('save_knowledge', { entry: { category: 'setup', title, content: 'kurz', tags: null, priority: 1, source: 'Test' } });
    await ui.openKnowledgeTab();
    await until('langer Titel gelistet', () => app.execute(() => Boolean(document.querySelector('[data-testid="knowledge-result"]'))));
    const word = 'w'.repeat(80);
    await app.execute((w) => {
      const field = document.querySelector('[data-testid="knowledge-search"]');
      field.value = w;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, word);
    await ui.click('[data-testid="knowledge-search-button"]');
    await until('keine Treffer', () => app.execute(() => document.querySelector('[data-testid="knowledge-results"] .empty')?.textContent.startsWith('Keine Treffer für') ?? false));
    const sideways = () =>
      app.execute(() => {
        const drawer = document.querySelector('[data-testid="drawer"]');
        const content = document.querySelector('[data-testid="drawer-content"]');
        return drawer.scrollWidth > drawer.clientWidth + 1 || content.scrollWidth > content.clientWidth + 1;
      });
    assert.equal(await sideways(), false);
    // Listed again (an empty search): the long title takes at most three lines of its card.
    await app.execute(() => {
      const field = document.querySelector('[data-testid="knowledge-search"]');
      field.value = '';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await ui.click('[data-testid="knowledge-search-button"]');
    const box = await until('Karte des langen Titels', () =>
      app.execute((t) => {
        const el = [...document.querySelectorAll('[data-testid="knowledge-result"] .title')].find((e) => e.getAttribute('title') === t);
        if (!el) return null;
        return { height: el.getBoundingClientRect().height, line: parseFloat(getComputedStyle(el).lineHeight) || 20 };
      }, title),
    );
    assert.ok(box.height <= box.line * 3 + 2, JSON.stringify(box));
    assert.equal(await sideways(), false);
  });
});

describe('knowledge panel without a server', { skip: part !== 'offline' }, () => {
  const ui = panelSuite();

  test('shows "Offline", the failure and the retry button, and nothing else', async () => {
    await ui.openKnowledgeTab();
    const shown = await until('offline', () =>
      ui.app.execute(() => {
        const badge = document.querySelector('[data-testid="knowledge-badge"]');
        const body = document.querySelector('[data-testid="knowledge-offline"]');
        if (!badge || !body) return null;
        return {
          badge: badge.textContent,
          tooltip: (badge.getAttribute('title') ?? '').length > 0,
          failure: body.textContent.includes('Verbindung zur Wissensbasis fehlgeschlagen.'),
          // The cause in German, not the client library's English.
          german: body.textContent.includes('Verbindung abgelehnt') && !body.textContent.includes("Can't connect"),
          retry: [...body.querySelectorAll('button')].map((b) => b.textContent.trim()),
          search: Boolean(document.querySelector('[data-testid="knowledge-search"]')),
          remember: document.querySelector('[data-testid="knowledge-panel"]').textContent.includes('Das merken'),
        };
      }),
    );
    assert.deepEqual(shown, { badge: 'Offline', tooltip: true, failure: true, german: true, retry: ['🔄 Erneut verbinden'], search: false, remember: false });

    // A retry that fails again leaves the panel as it was, its button usable again.
    await ui.clickText('[data-testid="knowledge-offline"] button', '🔄 Erneut verbinden');
    await untilEqual('erneuter Versuch vorbei', () =>
      ui.app.execute(() => ({
        badge: document.querySelector('[data-testid="knowledge-badge"]')?.textContent,
        retryDisabled: document.querySelector('[data-testid="knowledge-offline"] button')?.disabled,
      })),
      { badge: 'Offline', retryDisabled: false },
    );
  });
});

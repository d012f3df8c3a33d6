// Long and strange user text in the drawer's panels of the real program: a 175-character key and a
// 100 KB value in "Alle Settings", a 100 KB audit item name and reason, a 100 KB rule pattern and a
// 5,000-character sticky name with a 100 KB value. No panel makes the drawer scroll sideways, and each long text is cut in its
// list (the panel stays short) with "mehr anzeigen" at hand.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './lib/harness.mjs';
import { until } from './lib/until.mjs';

const BIG = 100_000;

async function openTab(app, section, tab) {
  const shown = await app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab);
  if (!shown) await app.execute((s) => document.querySelector(`[aria-label="Werkzeug-Navigation"] [data-section="${s}"]`).click(), section);
  await until(`Reiter ${tab}`, () => app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab));
  await app.execute((t) => document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`).click(), tab);
}

// How the drawer's box holds its content: sideways overflow anywhere, and the content's height.
const layout = (app) =>
  app.execute(() => {
    const drawer = document.querySelector('[data-testid="drawer"]');
    const content = document.querySelector('[data-testid="drawer-content"]');
    return {
      sideways: drawer.scrollWidth > drawer.clientWidth + 1 || content.scrollWidth > content.clientWidth + 1 || document.documentElement.scrollWidth > window.innerWidth + 1,
      height: content.scrollHeight,
      more: [...content.querySelectorAll('button')].filter((b) => b.textContent === 'mehr anzeigen').length,
    };
  });

describe('long text in the drawer', () => {
  let app;
  before(async () => {
    app = await launch();
    await app.waitForPage();
    const seeds = [
      ['set_setting', { key: 'k'.repeat(175), value: 'v'.repeat(BIG) }],
      ['add_audit_entry', { category: 'setting', action: 'update', itemId: 'x', itemName: 'n'.repeat(BIG), oldValue: 'a'.repeat(BIG), newValue: 'b', reason: 'r'.repeat(BIG), autoCorrected: false }],
      ['add_permission', { pattern: 'p'.repeat(BIG), tool: 'Bash', pathPattern: null, permissionType: 'permanent', action: 'allow' }],
      ['set_sticky_context', { key: `rule:${'s'.repeat(5000)}`, value: 'w'.repeat(BIG), priority: 2 }],
    ];
    for (const [name, args] of seeds) {
      const r = await app.invoke(name, args);
      assert.equal(r.ok, true, `${name}: ${JSON.stringify(r).slice(0, 300)}`);
    }
  });
  after(async () => {
    await app?.quit();
  });

  // [case, section, tab, steps after the tab opened, a selector that shows the long text is drawn,
  //  whether the list offers "mehr anzeigen" (the sticky list cuts its values itself)]
  const cases = [
    ['Alle Settings', 'settings', 'settings', async () => {
      await until('Einstellungen geladen', () => app.execute(() => Boolean(document.querySelector('[data-category="about"]'))));
      await app.execute(() => document.querySelector('[data-category="about"]').click());
      await until('Alle Settings', () => app.execute(() => Boolean(document.querySelector('[data-testid="settings-all"]'))));
      await app.execute(() => (document.querySelector('[data-testid="settings-all"]').open = true));
    }, '[data-testid="settings-all"] dd', true],
    ['Audit-Log', 'settings', 'audit', async () => {}, '[data-testid="audit-entry"]', true],
    ['Guard-Rails rules', 'tools', 'guards', async () => {
      await until('Regeln', () => app.execute(() => Boolean(document.querySelector('[data-guard-tab="rules"]'))));
      await app.execute(() => document.querySelector('[data-guard-tab="rules"]').click());
    }, '[data-testid="guards-rule"]', true],
    ['Sticky Context', 'memory', 'context', async () => {}, '[data-testid="sticky-row"]', false],
    // A search for one long word finds nothing and says so with the word, inside the drawer.
    ['Einstellungen-Suche', 'settings', 'settings', async () => {
      await until('Einstellungen geladen', () => app.execute(() => Boolean(document.querySelector('[data-category="about"]'))));
      await app.execute((w) => {
        const field = document.querySelector('[data-testid="settings-search"]');
        field.value = w;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }, 'x'.repeat(500));
    }, '[data-testid="settings-nothing-found"]', false],
  ];

  test('each settings category reads on one line', async () => {
    await openTab(app, 'settings', 'settings');
    await until('Einstellungen-Navigation', () => app.execute(() => Boolean(document.querySelector('[data-category="permissions"]'))));
    const heights = await app.execute(() =>
      Object.fromEntries([...document.querySelectorAll('[data-testid="settings-nav"] button')].map((b) => [b.dataset.category, Math.round(b.getBoundingClientRect().height)])),
    );
    // One line each: no button much taller than the lowest (an icon may add a pixel).
    const all = Object.values(heights);
    assert.ok(Math.max(...all) < 1.5 * Math.min(...all), JSON.stringify(heights));
  });

  for (const [name, section, tab, steps, drawn, cut] of cases) {
    test(`${name}: nothing scrolls sideways and the long text is cut`, async () => {
      await openTab(app, section, tab);
      await steps();
      await until(`${name} gezeichnet`, () => app.execute((s) => Boolean(document.querySelector(s)), drawn));
      const shown = await layout(app);
      assert.equal(shown.sideways, false, JSON.stringify(shown));
      assert.ok(shown.height < 5000, `Höhe ${shown.height}`);
      if (cut) assert.ok(shown.more >= 1, JSON.stringify(shown));
    });
  }
});

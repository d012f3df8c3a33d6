// Reading the drawer in the real program. Every text drawn in every tab reads at 4.5:1 or more on
// what lies behind it (3:1 for large text), measured from WebKit's computed colours; and names the
// user or an agent supplied, carrying a right-to-left override (U+202E), show the override as
// "[U+202E]" wherever they are listed, so it reorders neither the name ("txt.exe" stays
// "txt.exe") nor the text around it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchWithStandIn } from './lib/stand_in.mjs';
import { until } from './lib/until.mjs';

const RLO = '\u202E';
const spoofed = (what) => `${what} ${RLO}txt.exe`;
const NAMES = {
  sticky: spoofed('kontext'),
  rule: spoofed('regel'),
  audit: spoofed('audit'),
  setting: spoofed('einstellung'),
  hook: spoofed('hook'),
  session: spoofed('sitzung'),
  project: spoofed('projekt'),
};

// [section, tab, steps that bring the tab's further views into sight (each is measured too),
//  optionally what the tab draws once its data arrived (waited for before the first measurement)]
const PROGRAMS_TABS = ['ide', 'playwright', 'dbus', 'xvfb'].map((t) => `[data-programs-tab="${t}"]`);
const TABS = [
  ['activity', 'activity', []],
  ['activity', 'monitor', ['[data-testid="monitor-row"]']],
  ['activity', 'perf', []],
  ['memory', 'memory', []],
  ['memory', 'knowledge', []],
  ['memory', 'context', []],
  ['tools', 'voice', []],
  ['tools', 'agents', []],
  ['tools', 'guards', ['[data-guard-tab="rules"]']],
  ['tools', 'hooks', []],
  ['tools', 'programs', PROGRAMS_TABS, '[data-action]'],
  ['settings', 'settings', ['[data-category="about"]']],
  ['settings', 'audit', []],
];

async function openTab(app, section, tab) {
  const shown = await app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab);
  if (!shown) await app.execute((s) => document.querySelector(`[aria-label="Werkzeug-Navigation"] [data-section="${s}"]`).click(), section);
  await until(`Reiter ${tab}`, () => app.execute((t) => Boolean(document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`)), tab));
  await app.execute((t) => document.querySelector(`[data-testid="drawer"] [data-tab="${t}"]`).click(), tab);
  await settled(app, `${tab} geladen`);
}

// A panel has drawn once no "Lade …" placeholder is left in the drawer.
const settled = (app, what) =>
  until(what, () =>
    app.execute(() => {
      const content = document.querySelector('[data-testid="drawer-content"]');
      return Boolean(content) && content.children.length > 0 && !/Lade(n)?\s*(…|\.\.\.)/.test(content.textContent);
    }),
  );

// Every element under `root` with its own visible text, where the contrast of its colour on the
// backdrop it is drawn over falls below the WCAG AA minimum. The backdrop is found by walking up to
// the first opaque background and laying the translucent ones between on top of it; text in a
// disabled control is left out (an inactive control has no minimum).
function lowContrast(rootSelector) {
  const parse = (css) => {
    const m = css.match(/^rgba?\(([^)]+)\)$/) ?? css.match(/^color\(srgb ([^)]+)\)$/);
    if (!m) return null;
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    const scale = css.startsWith('color(') ? 255 : 1;
    return { r: parts[0] * scale, g: parts[1] * scale, b: parts[2] * scale, a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a),
    g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const lin = (c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const backdrop = (el) => {
    const layers = [];
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundImage !== 'none') return null;
      const bg = parse(style.backgroundColor);
      if (bg && bg.a > 0) {
        layers.push(bg);
        if (bg.a >= 1) break;
      }
    }
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const root = document.querySelector(rootSelector);
  const offenders = [];
  let measured = 0;
  for (const el of [root, ...root.querySelectorAll('*')]) {
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    if (!own || el.closest(':disabled, [aria-disabled="true"]')) continue;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible' || el.getClientRects().length === 0) continue;
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) continue;
    const bg = backdrop(el);
    const fg = parse(style.color);
    if (!bg || !fg) continue;
    let opacity = 1;
    for (let node = el; node && node !== root.parentElement; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    const text = over({ ...fg, a: fg.a * opacity }, bg);
    const [hi, lo] = [luminance(text), luminance(bg)].sort((x, y) => y - x);
    const ratio = (hi + 0.05) / (lo + 0.05);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    measured++;
    if (ratio < (large ? 3 : 4.5) - 0.005) {
      const label = `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}`;
      offenders.push(`${label} „${own.slice(0, 40)}“ ${ratio.toFixed(2)}:1 (${style.color} auf rgb(${bg.r.toFixed(0)}, ${bg.g.toFixed(0)}, ${bg.b.toFixed(0)}), ${size}px)`);
    }
  }
  return { measured, offenders };
}

// The drawn texts under `root` that still hold a raw right-to-left override, and how many of the
// names are drawn with the override shown as its code point.
function overrides(rootSelector, names) {
  const root = document.querySelector(rootSelector);
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const raw = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.includes('\u202E')) raw.push(node.textContent.slice(0, 60));
  }
  const text = root.textContent;
  const shown = names.filter((n) => text.includes(n.replace('\u202E', '[U+202E]')));
  return { raw, shown };
}

// A turn of the stand-in agent that fills the monitor, so its rows and a chosen row are measured.
const SCENARIO = {
  turn: [
    { type: 'event', event: 'monitor', payload: { type: 'tool', summary: 'Read: README.md', details: { file_path: '/p/README.md' } } },
    { type: 'event', event: 'monitor', payload: { type: 'error', summary: 'Bash fehlgeschlagen', error: 'exit 1', details: {} } },
    { type: 'event', event: 'result', payload: { session_id: 'lesen', cost: 0, tokens: { input: 1, output: 1 }, model: 'opus', text: '' } },
    { type: 'event', event: 'all-stopped', payload: {} },
  ],
};

describe('reading the drawer', () => {
  let run;
  let app;
  before(async () => {
    run = await launchWithStandIn({ scenario: SCENARIO });
    ({ app } = run);
    await app.invokeOk('set_sticky_context', { key: `rule:${NAMES.sticky}`, value: 'wert', priority: 1 });
    await app.invokeOk('add_permission', { pattern: NAMES.rule, tool: 'Bash', pathPattern: null, permissionType: 'permanent', action: 'allow' });
    await app.invokeOk('add_audit_entry', { category: 'setting', action: 'update', itemId: 'x', itemName: NAMES.audit, oldValue: 'a', newValue: 'b', reason: 'Grund', autoCorrected: false });
    await app.invokeOk('set_setting', { key: NAMES.setting, value: 'wert' });
    await app.invokeOk('fire_hook', { event: 'SessionStart', summary: NAMES.hook });
    await app.invokeOk('create_session', { title: NAMES.session, workingDir: '/tmp' });
    const now = new Date().toISOString();
    await app.invokeOk('save_project', {
      project: { id: 'proj-lesen', name: NAMES.project, working_dir: '/tmp', claude_md_path: null, description: null, last_used: now, created_at: now, session_count: 0 },
    });
    // The sidebar reads sessions and projects on load.
    await app.navigate(await app.url());
    await app.waitForPage();
    await app.invokeOk('send_message', { message: 'Monitor bitte' });
  });
  after(async () => {
    await run?.quit();
  });

  test('every text in every tab reads at 4.5:1 or more (3:1 when large)', async () => {
    const offenders = [];
    for (const [section, tab, steps, shown] of TABS) {
      await openTab(app, section, tab);
      if (shown) await until(`${tab}: ${shown}`, () => app.execute((s) => Boolean(document.querySelector(s)), shown));
      const views = [null, ...steps];
      for (const step of views) {
        if (step) {
          await until(`${tab}: ${step}`, () => app.execute((s) => Boolean(document.querySelector(s)), step));
          await app.execute((s) => document.querySelector(s).click(), step);
          await settled(app, `${tab}: ${step} geladen`);
          // "Alle Settings" opens on demand; its keys and values are text too.
          await app.execute(() => {
            const all = document.querySelector('[data-testid="settings-all"]');
            if (all) all.open = true;
          });
        }
        const seen = await app.execute(lowContrast, '[data-testid="drawer"]');
        assert.ok(seen.measured > 3, `${tab}${step ? ` ${step}` : ''}: nur ${seen.measured} Texte gemessen`);
        offenders.push(...seen.offenders.map((o) => `${tab}${step ? ` ${step}` : ''}: ${o}`));
      }
    }
    assert.deepEqual([...new Set(offenders)], []);
  });

  // [list, section, tab, steps, the supplied names it lists]
  const lists = [
    ['Sticky Context', 'memory', 'context', [], [NAMES.sticky]],
    ['Guard-Rails Regeln', 'tools', 'guards', ['[data-guard-tab="rules"]'], [NAMES.rule]],
    ['Hook-Ausführungen', 'tools', 'hooks', [], [NAMES.hook]],
    ['Audit-Log', 'settings', 'audit', [], [NAMES.audit]],
    ['Alle Settings', 'settings', 'settings', ['[data-category="about"]'], [NAMES.setting]],
  ];
  for (const [list, section, tab, steps, names] of lists) {
    test(`${list}: a right-to-left override in a name is shown, not obeyed`, async () => {
      await openTab(app, section, tab);
      for (const step of steps) {
        await until(step, () => app.execute((s) => Boolean(document.querySelector(s)), step));
        await app.execute((s) => document.querySelector(s).click(), step);
      }
      await app.execute(() => {
        const all = document.querySelector('[data-testid="settings-all"]');
        if (all) all.open = true;
      });
      const found = await until(`${list}: Namen gezeichnet`, async () => {
        const seen = await app.execute(overrides, '[data-testid="drawer-content"]', names);
        return seen.shown.length >= names.length ? seen : null;
      });
      assert.deepEqual(found.raw, []);
    });
  }

  test('a right-to-left override in session and project names is shown in the sidebar, not obeyed', async () => {
    await app.execute(() => document.querySelector('[data-testid="drawer"]') && document.querySelector('[data-testid="drawer-backdrop"]').click());
    await app.execute(() => document.querySelector('[data-testid="project-bar"]').click());
    const found = await until('Sitzung und Projekt gezeichnet', async () => {
      const seen = await app.execute(overrides, '[data-testid="session-list"]', [NAMES.session, NAMES.project]);
      return seen.shown.length === 2 ? seen : null;
    });
    assert.deepEqual(found.raw, []);
  });
});

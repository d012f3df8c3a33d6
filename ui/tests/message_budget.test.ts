// Big and pathological messages: the rendering budget's decision, plain text above it, and a
// text that is parsed at most once however often it is shown.
import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown } from '$lib/view/markdown';
import { BudgetScan, overBudget } from '$lib/view/render_budget';
import { clearRenderCache } from '$lib/view/render_cache';
import { GROUP_CHARS } from '$lib/view/stream_segments';
import { ContentView, FRAME_BUDGET_MS, INSERT_STEP, PLAIN_CHUNK, RENDERED_EVENT, RENDERING_ATTRIBUTE } from '../src/chat/content_view';

const nestedList = (levels: number) => Array.from({ length: levels }, (_, i) => `${'  '.repeat(i)}- Ebene ${i}\n`).join('');
const codeBlock = (lines: number) => '```js\n' + 'const wert = a < b && c > "d";\n'.repeat(lines) + '```\n';

const OVER: [string, string][] = [
  ['a 1 MB line without blanks', 'abcdefghij'.repeat(104_858)],
  ['a list nested 1,000 levels', nestedList(1000)],
  ['a list nested 300 levels', nestedList(300)],
  ['"*a **b" repeated to 140 KB', '*a **b'.repeat(24_000)],
  ['"[" × 50,000', '['.repeat(50_000)],
  ['a 20,000-line code block', codeBlock(20_000)],
  ['quotes nested 40 deep', '>'.repeat(40) + ' tief'],
  ['list markers nested on one line', '- '.repeat(40) + 'tief'],
  ['"*a **b" over many lines of one quote', '> *a **b*a **b\n'.repeat(150)],
  ['a 200 KB line of prose', 'Ein Satz mit **fett** und `Code`. '.repeat(6_000)],
  ['600 KB of prose in paragraphs', 'Ein Satz mit `Code`. '.repeat(100).concat('\n\n').repeat(300)],
  ['a 5,000-character word inside a short paragraph', 'Siehe ' + 'x'.repeat(5_000) + ' hier'],
];

const WITHIN: [string, string][] = [
  ['a 4,000-line code block', codeBlock(4000)],
  ['440 KB of prose in paragraphs', 'Ein Satz mit **fett** und `Code`. '.repeat(100).concat('\n\n').repeat(130)],
  ['a list nested 10 levels', nestedList(10)],
  ['a long tight list with bold names', '- **datei.ts**: geändert\n'.repeat(500)],
  ['a table of bold cells', '| Name | Wert |\n|---|---|\n' + '| **a** | _b_ |\n'.repeat(300)],
  ['snake_case names in one paragraph', 'mein_langer_name '.repeat(500)],
  ['paragraphs each with a few open brackets', 'Array [1, 2 und [x\n\n'.repeat(500)],
  ['brackets and emphasis inside a fence', '```\n' + '[*a **b\n'.repeat(2000) + '```\n'],
  ['a 2,000-character link among words', 'Link: https://example.org/' + 'a'.repeat(2_000) + ' und mehr Text '.repeat(50)],
  ['a 30,000-character line inside a fence', '```\n' + 'x'.repeat(30_000) + '\n```\n'],
];

describe('rendering budget', () => {
  it.each(OVER)('%s is shown as plain text', (_name, text) => {
    expect(overBudget(text)).toBe(true);
  });

  it.each(WITHIN)('%s is rendered as Markdown', (_name, text) => {
    expect(overBudget(text)).toBe(false);
  });

  it('a growing text gets the verdict of a fresh scan at every step, and keeps it once over', () => {
    const text = 'Einleitung\n\n```\n[[[[\n```\n\n' + '*a **b'.repeat(60) + '\n\n' + '['.repeat(300);
    const scan = new BudgetScan();
    let wasOver = false;
    for (let end = 1; end <= text.length; end += 7) {
      const prefix = text.slice(0, end);
      const verdict = scan.check(prefix);
      expect(verdict).toBe(overBudget(prefix));
      if (wasOver) expect(verdict).toBe(true);
      wasOver = verdict;
    }
    expect(scan.check(text)).toBe(true);
    expect(scan.check('kurz')).toBe(false); // a replaced text is scanned from the start
  });
});

describe('ContentView', () => {
  const mount = (render = vi.fn((t: string) => renderMarkdown(t))) => {
    const host = document.createElement('div');
    return { host, view: new ContentView(host, render), render };
  };

  it('shows a message over the budget as its escaped text in one pre-formatted block, also while it streams', () => {
    const text = '<b>' + '['.repeat(50_000);
    const { host, view, render } = mount();
    view.show(text.slice(0, 10), true);
    view.show(text.slice(0, 30_000), true);
    const node = host.querySelector('pre.plain-text')!.firstChild;
    view.show(text, true);
    view.show(text, false);
    expect(host.children).toHaveLength(1);
    expect(host.querySelector('pre.plain-text')!.textContent).toBe(text);
    expect(host.querySelector('pre.plain-text')!.firstChild).toBe(node); // appended, not rebuilt
    expect(host.querySelector('b')).toBeNull();
    expect(view.isPlain).toBe(true);
    expect(render).not.toHaveBeenCalled();
  });

  it('splits plain text into pieces at line breaks where it can; a stream ends with the pieces of a fresh view', () => {
    const text = ('kurze Zeile\n'.repeat(500) + 'x'.repeat(30_000) + '\n').repeat(8) + '😀'.repeat(9000);
    const fresh = mount();
    fresh.view.show(text, false);
    const live = mount();
    for (let end = 1000; end < text.length; end += 3001) live.view.show(text.slice(0, end), true);
    live.view.show(text, true);
    const pieces = (host: HTMLElement) => [...host.querySelectorAll('.plain-chunk')].map((p) => p.textContent!);
    expect(pieces(live.host)).toEqual(pieces(fresh.host));
    expect(pieces(fresh.host).join('')).toBe(text);
    expect(Math.max(...pieces(fresh.host).map((p) => p.length))).toBeLessThanOrEqual(PLAIN_CHUNK);
    // A piece ends after a line break when one falls in its second half, and never inside a character.
    for (const p of pieces(fresh.host).slice(0, -1)) {
      const nl = p.lastIndexOf('\n');
      if (nl >= PLAIN_CHUNK / 2 || p.endsWith('\n')) expect(p.endsWith('\n')).toBe(true);
      expect(/[\ud800-\udbff]$/.test(p)).toBe(false);
    }
  });

  it('parses a text once: shown again, reloaded into another view or after its stream ends', () => {
    clearRenderCache();
    const text = '# Titel\n\nAbsatz **eins**.\n\n```ts\nconst a = 1;\n```\n\nSchluss';
    const first = mount();
    first.view.show(text, false);
    first.view.show(text, false);
    const again = mount(first.render);
    again.view.show(text, false);
    expect(first.render).toHaveBeenCalledTimes(1);
    expect(again.host.innerHTML).toBe(first.host.innerHTML);

    const streamed = 'Erst.\n\n' + text;
    const live = mount();
    for (let end = 5; end < streamed.length; end += 5) live.view.show(streamed.slice(0, end), true);
    live.view.show(streamed, true);
    const firstBlock = live.host.firstChild;
    live.view.show(streamed, false);
    expect(live.host.firstChild).toBe(firstBlock); // the stable blocks stay in place
    const reloaded = mount(live.render);
    reloaded.view.show(streamed, false);
    expect(live.render).not.toHaveBeenCalled();
    expect(reloaded.host.innerHTML).toBe(live.host.innerHTML);
    const oneShot = document.createElement('div');
    oneShot.innerHTML = renderMarkdown(streamed);
    expect(live.host.innerHTML.replace(/<div class="code-block-header">.*?<\/div>/gs, '').replace(/ data-has-header=""/g, '')).toBe(
      oneShot.innerHTML,
    );
  });

  it('a long unfinished paragraph waits as text while it streams and is rendered when it comes to rest', () => {
    const text = 'Kurz.\n\nEin **langer** Absatz\n' + 'ohne Ende und mit `Code`.\n'.repeat(1500);
    const { host, view } = mount();
    view.show(text.slice(0, 40), true);
    view.show(text, true);
    expect(host.querySelector('.pending-text')!.textContent).toBe(text.slice(7));
    expect(host.querySelectorAll('strong, code')).toHaveLength(0);
    view.show(text, false);
    expect(host.querySelector('.pending-text')).toBeNull();
    expect(host.innerHTML).toBe(renderMarkdown(text));
  });

  it.each([40, 70])('renders a long text (%i sections) at rest a block group per frame, ending with the one-shot render', (sections) => {
    clearRenderCache();
    const text = Array.from({ length: sections }, (_, i) => `## Teil ${i}\n\n${'Ein Satz mit **fett** und `Code`. '.repeat(30)}\n\n`).join('');
    const frames: (() => void)[] = [];
    const render = vi.fn((t: string) => renderMarkdown(t));
    const host = document.createElement('div');
    // Every reading of the clock finds a frame's time used up: each frame renders one group.
    let now = 0;
    const view = new ContentView(host, render, (next) => frames.push(next), () => (now += FRAME_BUDGET_MS));
    let completions = 0;
    host.addEventListener(RENDERED_EVENT, () => completions++);
    view.show(text, false);
    expect(host.childNodes).toHaveLength(0); // rendering starts with the next frame
    frames.shift()!();
    const firstBlock = host.firstChild;
    expect(firstBlock).not.toBeNull();
    expect(host.textContent).not.toContain(`Teil ${sections - 1}`);
    let steps = 1;
    let shown = host.textContent!.length;
    while (frames.length) {
      // Marked as rendering until the last group is in, and told once when complete.
      expect(host.hasAttribute(RENDERING_ATTRIBUTE)).toBe(true);
      expect(completions).toBe(0);
      view.show(text, false); // a store update meanwhile starts nothing over
      frames.shift()!();
      steps++;
      expect(host.textContent!.length - shown).toBeLessThan(2 * GROUP_CHARS);
      shown = host.textContent!.length;
    }
    expect(host.hasAttribute(RENDERING_ATTRIBUTE)).toBe(false);
    expect(completions).toBe(1);
    expect(steps).toBeGreaterThanOrEqual(Math.floor(text.length / (2 * GROUP_CHARS)));
    expect(host.firstChild).toBe(firstBlock);
    expect(host.innerHTML).toBe(renderMarkdown(text));
    // Shown again (parsed before): its blocks are inserted over frames, a bounded amount of text per frame.
    const again = document.createElement('div');
    const againFrames: (() => void)[] = [];
    let againDone = 0;
    again.addEventListener(RENDERED_EVENT, () => againDone++);
    new ContentView(again, render, (next) => againFrames.push(next)).show(text, false);
    let inserted = again.textContent!.length;
    expect(inserted).toBeLessThan(INSERT_STEP + 2 * GROUP_CHARS);
    expect(againFrames).toHaveLength(1);
    while (againFrames.length) {
      expect(again.hasAttribute(RENDERING_ATTRIBUTE)).toBe(true);
      againFrames.shift()!();
      expect(again.textContent!.length - inserted).toBeLessThan(INSERT_STEP + 2 * GROUP_CHARS);
      inserted = again.textContent!.length;
    }
    expect(again.hasAttribute(RENDERING_ATTRIBUTE)).toBe(false);
    expect(againDone).toBe(1);
    expect(again.innerHTML).toBe(host.innerHTML);
    expect(render).not.toHaveBeenCalled();

    // Another text meanwhile replaces the blocks still waiting.
    const other = document.createElement('div');
    const otherFrames: (() => void)[] = [];
    const otherView = new ContentView(other, render, (next) => otherFrames.push(next));
    otherView.show(text, false);
    otherView.show('Kurz und **neu**.', false);
    while (otherFrames.length) otherFrames.shift()!();
    expect(other.innerHTML).toBe(renderMarkdown('Kurz und **neu**.'));
    expect(other.hasAttribute(RENDERING_ATTRIBUTE)).toBe(false);
  }, 30_000);

  it('a view whose message left stops rendering and inserting over frames', () => {
    clearRenderCache();
    const text = Array.from({ length: 40 }, (_, i) => `## Teil ${i}\n\n${'Ein Satz mit **fett**. '.repeat(40)}\n\n`).join('');
    const render = vi.fn((t: string) => renderMarkdown(t));
    for (const shownBefore of [false, true]) {
      const frames: (() => void)[] = [];
      let now = 0;
      const host = document.createElement('div');
      const view = new ContentView(host, render, (next) => frames.push(next), () => (now += FRAME_BUDGET_MS));
      view.show(text, false);
      frames.shift()!();
      const shown = host.innerHTML;
      expect(frames).toHaveLength(1); // more to come
      view.dispose();
      while (frames.length) frames.shift()!();
      expect(host.innerHTML).toBe(shown);
      if (!shownBefore) {
        // Rendered through to the end elsewhere, so that the second round shows a text parsed before.
        const whole = document.createElement('div');
        const rest: (() => void)[] = [];
        new ContentView(whole, render, (next) => rest.push(next), () => (now += FRAME_BUDGET_MS)).show(text, false);
        while (rest.length) rest.shift()!();
      }
    }
  }, 30_000);

  it('a burst of streamed text is rendered over frames in order, the tail once caught up, ending with the one-shot render', () => {
    clearRenderCache();
    const text = Array.from({ length: 30 }, (_, i) => `Absatz ${i} mit **fett** und \`Code\`. `.repeat(40) + '\n\n').join('') + 'Offenes Ende mit **fett';
    const frames: (() => void)[] = [];
    let now = 0;
    const host = document.createElement('div');
    const view = new ContentView(host, (t) => renderMarkdown(t), (next) => frames.push(next), () => (now += FRAME_BUDGET_MS));
    view.show(text.slice(0, 60), true);
    view.show(text, true); // the rest arrives at once
    let steps = 0;
    while (frames.length) {
      expect(host.hasAttribute(RENDERING_ATTRIBUTE)).toBe(false); // a live stream is followed as it grows
      const numbers = [...host.querySelectorAll('p')].map((p) => Number(/^Absatz (\d+)/.exec(p.textContent!)?.[1]));
      expect(numbers).toEqual(numbers.map((_, i) => i));
      expect(host.textContent).not.toContain('Offenes Ende');
      view.show(text, true); // the next frame's show starts no second render
      expect(frames).toHaveLength(1);
      frames.shift()!();
      steps++;
    }
    expect(steps).toBeGreaterThan(5);
    expect(host.innerHTML).toBe(renderMarkdown(text));
    view.show(text, false);
    expect(host.innerHTML).toBe(renderMarkdown(text));
  }, 30_000);

  it('a stream that ends while blocks still wait comes to rest over the next frames', () => {
    clearRenderCache();
    const text = Array.from({ length: 20 }, (_, i) => `## Teil ${i}\n\n${'Ein Satz. '.repeat(300)}\n\n`).join('') + 'Schluss.';
    const frames: (() => void)[] = [];
    let now = 0;
    const render = vi.fn((t: string) => renderMarkdown(t));
    const host = document.createElement('div');
    const view = new ContentView(host, render, (next) => frames.push(next), () => (now += FRAME_BUDGET_MS));
    view.show('## Teil 0', true);
    view.show(text, true);
    view.show(text, false);
    expect(host.textContent).not.toContain('Schluss.');
    while (frames.length) frames.shift()!();
    expect(host.innerHTML).toBe(renderMarkdown(text));
    new ContentView(document.createElement('div'), render).show(text, false);
    expect(render).not.toHaveBeenCalled(); // the stream's HTML was kept
  }, 30_000);

  it('a long open code block grows in the pieces a one-shot render gives it; final pieces are never set again', () => {
    const text = 'Code:\n\n```js\n' + Array.from({ length: 450 }, (_, i) => `zeile(${i}) < ${i % 7 ? i : ''};`).join('\n');
    const { host, view } = mount();
    const bare = () => host.innerHTML.replace(/<div class="code-block-header">.*?<\/div>/gs, '').replace(/ data-has-header=""/g, '');
    let firstPiece: Node | null = null;
    for (let end = 20; end < text.length + 211; end += 211) {
      const prefix = text.slice(0, Math.min(end, text.length));
      view.show(prefix, true);
      expect(bare()).toBe(renderMarkdown(prefix));
      const piece = host.querySelector('.code-chunk');
      if (piece && !firstPiece) firstPiece = piece;
    }
    expect(host.querySelectorAll('.code-chunk')).toHaveLength(3);
    expect(host.querySelector('.code-chunk')).toBe(firstPiece);
  }, 30_000);

  it('grows a long open paragraph in pieces: earlier pieces stay the same nodes, each frame is the one-shot render', () => {
    const text = 'Vorher.\n\n' + 'Ein Stück **gestreamter** Antwort mit `Code` und [Link](https://example.org). '.repeat(40);
    const { host, view } = mount();
    let firstPiece: Node | null = null;
    for (let end = 12; end < text.length; end += 37) {
      const prefix = text.slice(0, end);
      view.show(prefix, true);
      expect(host.innerHTML).toBe(renderMarkdown(prefix));
      const p = host.querySelector('p:last-of-type')!;
      if (end > 1000) {
        firstPiece ??= p.firstChild;
        expect(p.firstChild).toBe(firstPiece);
      }
    }
    view.show(text, false);
    expect(host.innerHTML).toBe(renderMarkdown(text));
  });

  it('before the Markdown pipeline is loaded shows the text as it is, then its one-shot render', async () => {
    vi.resetModules();
    const fresh = await import('../src/chat/content_view');
    const text = 'Ein **fetter** Absatz.\n\n- Punkt';
    const views = [true, false].map((streaming) => {
      const host = document.createElement('div');
      new fresh.ContentView(host).show(text, streaming);
      expect(host.querySelector('.pending-text')!.textContent).toBe(text);
      expect(host.querySelector('strong')).toBeNull();
      return host;
    });
    await fresh.loadMarkdownPipeline();
    await Promise.resolve();
    for (const host of views) expect(host.innerHTML).toBe(renderMarkdown(text));
  });

  it('before the Markdown pipeline is loaded shows only the start of a long text', async () => {
    vi.resetModules();
    const fresh = await import('../src/chat/content_view');
    const text = 'Ein Satz.\n'.repeat(20_000);
    const host = document.createElement('div');
    new fresh.ContentView(host).show(text, false);
    expect(host.querySelector('.pending-text')!.textContent).toBe(text.slice(0, fresh.REST_STEP));
  });

  it('grows an open code block as text: earlier lines stay the same nodes', () => {
    const { host, view } = mount();
    const text = 'Code:\n\n```py\n' + Array.from({ length: 50 }, (_, i) => `print(${i} < ${i + 1})`).join('\n');
    view.show(text.slice(0, 25), true);
    const code = host.querySelector('code')!;
    const lines = code.firstChild;
    // Growing text is appended: the page then lays out only the new lines, not all of them again.
    const replaced = vi.spyOn(CharacterData.prototype, 'data', 'set');
    for (let end = 30; end < text.length; end += 9) view.show(text.slice(0, end), true);
    view.show(text, true);
    expect(replaced).not.toHaveBeenCalled();
    expect(host.querySelector('code')).toBe(code);
    expect(code.firstChild).toBe(lines);
    expect(code.textContent).toBe(text.slice(text.indexOf('py\n') + 3));
    expect(host.querySelectorAll('.code-block-header')).toHaveLength(1);
  });
});

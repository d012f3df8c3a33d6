// Streaming a message in segments: where the text may be split, and that the segments plus the
// tail always render what a one-shot render of the same text would, up to the end.

import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it } from 'vitest';
import { codeInnerHtml, renderMarkdown } from '$lib/view/markdown';
import { StreamRenderer, stableEnd } from '$lib/view/stream_segments';

// '|' marks where the stable prefix must end (none: nothing is stable yet).
const CASES: [string, string][] = [
  ['text without blank lines', 'Eins\nzwei\ndrei'],
  ['paragraphs: up to the last block whose next line has begun', 'Eins\n\nZwei\n\n|Drei'],
  ['blank line not yet followed by text', 'Eins\n\n|Zwei\n\n'],
  ['blank lines inside a fence', 'Vorher\n\n|```js\na\n\nb\n\n'],
  ['fence closed, then a paragraph', '```\na\n\nb\n```\n\n|Danach'],
  ['a longer fence is not closed by a shorter one', '````\na\n```\n\nb\n'],
  ['tilde fence is not closed by backticks', '~~~\na\n```\n\nb'],
  ['list items separated by blank lines stay together', '- a\n\n- b\n\n  weiter\n\n1. c'],
  ['after a list, a paragraph starts a new block', '- a\n- b\n\n|Text'],
  ['indented lines may continue the block before them', 'Text\n\n    code\n\n    mehr'],
  ['quotes are kept together', '> a\n\n> b'],
  ['a started number may become a list item', 'Text\n\n12'],
  ['raw HTML comment runs over blank lines', '<!--\na\n\nb\n-->\n\n|c'],
  ['CRLF blank lines', 'Eins\r\n\r\n|Zwei'],
  ['a fence at the start of a line ends the paragraph before it', 'Text\n|```js\na\n\nb'],
  ['a closed fence at the start of a line ends its block', 'Text\n|```\na\n```\n|'],
  ['a closed fence inside a list item does not', '- a\n\n  ```\n  b\n  ```\nc'],
];

describe('stableEnd', () => {
  it.each(CASES)('%s', (_name, marked) => {
    const text = marked.replaceAll('|', '');
    const cut = marked.lastIndexOf('|');
    expect(stableEnd(text)).toBe(cut < 0 ? 0 : cut - (marked.split('|').length - 2));
  });

  it('continues from an earlier stable offset', () => {
    const text = 'Eins\n\nZwei\n\nDrei';
    expect(stableEnd(text, stableEnd('Eins\n\nZ'))).toBe(text.indexOf('Drei'));
  });
});

// Streams `text` in chunks of `size` through the renderer the way the view applies its steps: an
// open code block's lines are appended to its code element, its rest replaced.
function streamed(text: string, size: number): { shown: string[]; segments: string[]; codeSteps: number } {
  const renderer = new StreamRenderer();
  let segments: string[] = [];
  const shown: string[] = [];
  let code = '';
  let codeSteps = 0;
  for (let end = size; end < text.length + size; end += size) {
    const step = renderer.update(text.slice(0, Math.min(end, text.length)));
    if (step.reset) segments = [];
    segments.push(...step.append);
    if (step.code) {
      codeSteps++;
      code = (step.code.fresh ? '' : code) + step.code.lines;
      shown.push(segments.join('') + step.code.block.replace('</code>', codeInnerHtml(code + step.code.rest) + '</code>'));
    } else {
      shown.push(segments.join('') + step.tail);
    }
  }
  return { shown, segments, codeSteps };
}

const ANSWER = [
  '# Titel\n\nEin **Absatz** mit `Code`.\n\n',
  '```ts\nconst a = 1;\n\nconst b = a < 2;\n```\n\n',
  '- eins\n- zwei\n\n  mit Absatz\n- drei\n\n',
  '1. erst\n2. dann\n\n> Zitat\n>\n> weiter\n\n',
  '| a | b |\n|---|---|\n| 1 | 2 |\n\nSchluss <script>alert(1)</script> [x](javascript:alert(1))',
].join('');

describe('StreamRenderer', () => {
  it.each([1, 3, 17])('chunks of %i: every frame shows the one-shot render of the text so far', (size) => {
    const { shown, segments } = streamed(ANSWER, size);
    expect(segments.length).toBeGreaterThan(3); // stable blocks were split off, not re-rendered
    shown.forEach((html, i) => expect(html).toBe(renderMarkdown(ANSWER.slice(0, Math.min((i + 1) * size, ANSWER.length)))));
  }, 30_000);

  // Raw HTML whose element, parsed in one piece, takes in the blocks after it.
  it.each([
    ['an open block element', 'Vorher\n\n<div>\n\nDrinnen **fett**\n\n</div>\n\nDanach'],
    ['an open inline element', 'Ein <b>fetter\n\nAbsatz</b>\n\nund mehr'],
  ])('%s: every frame shows the one-shot render', (_name, text) => {
    const { shown } = streamed(text, 2);
    shown.forEach((html, i) => expect(html).toBe(renderMarkdown(text.slice(0, Math.min((i + 1) * 2, text.length)))));
  });

  it('a folded thinking preamble is split off only once its answer has begun', () => {
    const text =
      'Vorweg.\n\nLass mich nachsehen.\nZeile zwei\nZeile drei\nZeile vier\nZeile fünf\nZeile sechs\n\n## Ergebnis\n\nAlso fertig.\n\nEnde';
    const { shown, segments } = streamed(text, 5);
    shown.forEach((html, i) => expect(html).toBe(renderMarkdown(text.slice(0, Math.min((i + 1) * 5, text.length)))));
    expect(shown[shown.length - 1]).toContain('thinking-inline');
    expect(segments.length).toBeGreaterThan(1);
  });

  // Open code blocks: their lines are appended as text, and every frame still equals a one-shot render.
  const CODE_CASES: [string, string][] = [
    ['a block after a paragraph, then more text', 'Vorher:\n```ts\nconst a = 1 < 2 && b > "c";\n\n  eingerückt\n```\nDanach.'],
    ['a block ending the answer with blank lines', 'Text\n\n~~~\na\n\n\n'],
    ['a closing fence that is one backtick short, then the real one', '````\n```\nx\n````\n\nEnde'],
    ['backticks that may become a closing fence', '```\na\n``\n``x\n```'],
    ['a folded thinking preamble before the block', 'Lass mich schauen.\n2\n3\n4\n5\n6\n\n## Ergebnis\n\n```sh\nls -la\n\n  \n'],
  ];
  it.each(CODE_CASES)('%s: every frame equals the one-shot render', (_name, text) => {
    for (const size of [1, 4]) {
      const { shown, codeSteps } = streamed(text, size);
      expect(codeSteps).toBeGreaterThan(0);
      shown.forEach((html, i) => expect(html).toBe(renderMarkdown(text.slice(0, Math.min((i + 1) * size, text.length)))));
    }
  }, 30_000);

  it('an open code block hands over each completed line once; only the unfinished line is replaced', () => {
    const lines = Array.from({ length: 300 }, (_, i) => `zeile(${i}) < ${i + 1};`);
    const text = '```js\n' + lines.join('\n');
    const renderer = new StreamRenderer();
    let appended = '';
    let longestRest = 0;
    for (let end = 8; end <= text.length; end += 7) {
      const step = renderer.update(text.slice(0, end));
      expect(step.tail).toBe('');
      appended += step.code!.lines;
      longestRest = Math.max(longestRest, step.code!.rest.length);
    }
    const last = renderer.update(text);
    expect(appended + last.code!.lines + last.code!.rest).toBe(lines.join('\n'));
    expect(longestRest).toBeLessThanOrEqual(Math.max(...lines.map((l) => l.length)) + 1);
  });

  // A long open paragraph while live: pieces that render alone as inside the whole line.
  const SENTENCE = 'Ein Stück **gestreamter** Antwort mit `a b`, _kursiv_ und [Link](https://example.org/a_b) (hier). ';
  // The last column bounds the HTML rendered again each frame, far below the whole paragraph's.
  it.each([
    ['prose with inline markup', 'Vorher.\n\n' + SENTENCE.repeat(16), 800],
    ['emphasis and code spans across many sentences', '**Fazit:** ' + ('ein *langer `Code ' + SENTENCE.repeat(4) + '` Satz* mit ~~weg~~ und \\* Stern. ' + SENTENCE.repeat(4)).repeat(4), 1400],
    ['a bar that may start a table', SENTENCE.repeat(4) + 'a | b ' + SENTENCE.repeat(6), Infinity],
  ])('%s: live frames render each piece once and equal the one-shot render', (_name, text, restBound) => {
    for (const size of [17, 53]) {
      const renderer = new StreamRenderer();
      let segments: string[] = [];
      let done = '';
      let longestRest = 0;
      for (let end = size; end < text.length + size; end += size) {
        const prefix = text.slice(0, Math.min(end, text.length));
        const step = renderer.update(prefix, true);
        if (step.reset) segments = [];
        segments.push(...step.append);
        let shown = segments.join('') + step.tail;
        longestRest = Math.max(longestRest, step.tail.length);
        if (step.para) {
          done = step.para.fresh ? step.para.done : done + step.para.added.join('');
          expect(step.para.done).toBe(done);
          shown = segments.join('') + `<p>${done}${step.para.rest}</p>\n`;
          longestRest = Math.max(longestRest, step.para.rest.length);
        }
        expect(shown).toBe(renderMarkdown(prefix));
      }
      const last = renderer.update(text, false);
      expect(last.para).toBeUndefined();
      expect(segments.join('') + last.tail).toBe(renderMarkdown(text));
      expect(longestRest).toBeLessThan(restBound);
      if (restBound < Infinity) expect(renderMarkdown(text).length).toBeGreaterThan(3 * restBound);
    }
  }, 60_000);

  it('a link definition arriving later still links the blocks shown before it', () => {
    const text = 'Siehe [Doku].\n\nMehr Text.\n\n[Doku]: https://example.org\n\nEnde';
    const { shown } = streamed(text, 3);
    shown.forEach((html, i) => expect(html).toBe(renderMarkdown(text.slice(0, Math.min((i + 1) * 3, text.length)))));
    expect(shown[shown.length - 1]).toContain('href="https://example.org"');
  });

  it('starts over when the text is replaced instead of extended', () => {
    const renderer = new StreamRenderer();
    renderer.update('Alt\n\nText\n\nmehr');
    const step = renderer.update('Neu\n\nanders');
    expect(step.reset).toBe(true);
    expect(step.append.join('') + step.tail).toBe(renderMarkdown('Neu\n\nanders'));
  });
});

describe('MarkdownContent while streaming', () => {
  it('keeps earlier blocks in place and shows the one-shot render of the text so far', async () => {
    const { default: MarkdownContent } = await import('../src/chat/MarkdownContent.svelte');
    const frame = () => new Promise((r) => setTimeout(r, 40));
    const shown = () =>
      document.querySelector('.markdown')!.innerHTML
        .replace(/<div class="code-block-header">.*?<\/div>/gs, '')
        .replace(/ data-has-header=""/g, '');
    const view = render(MarkdownContent, { content: ANSWER.slice(0, 20), streaming: true });
    await frame();
    const first = document.querySelector('.markdown')!.firstChild;
    for (let end = 40; end < ANSWER.length; end += 20) {
      await view.rerender({ content: ANSWER.slice(0, end), streaming: true });
      await frame();
      expect(shown()).toBe(renderMarkdown(ANSWER.slice(0, end)));
    }
    expect(document.querySelector('.markdown')!.firstChild).toBe(first);
    await view.rerender({ content: ANSWER, streaming: false });
    await tick();
    expect(shown()).toBe(renderMarkdown(ANSWER));
  });
});

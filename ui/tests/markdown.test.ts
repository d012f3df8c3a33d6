// Agent text rendered as HTML: Markdown with code-block wrappers, and nothing executable surviving.
import { describe, expect, it } from 'vitest';
import { Marked } from 'marked';
import { CODE_CHUNK_LINES, codePieces, renderMarkdown, sanitizeHtml } from '$lib/view/markdown';

function dom(html: string): HTMLElement {
  const host = document.createElement('div');
  host.innerHTML = html;
  return host;
}

/** Everything that could run script, load a frame, submit or restyle the app. */
function executable(host: HTMLElement): string[] {
  const found: string[] = [];
  for (const el of host.querySelectorAll('*')) {
    const tag = el.tagName.toLowerCase();
    if (['script', 'iframe', 'object', 'embed', 'style', 'form', 'svg', 'math', 'link', 'meta', 'base', 'textarea', 'button', 'frame'].includes(tag)) found.push(tag);
    for (const attr of el.attributes) {
      if (attr.name.startsWith('on') || attr.name === 'style' || attr.name === 'srcdoc' || attr.name === 'formaction') found.push(`${tag}[${attr.name}]`);
      if (['href', 'src', 'action', 'xlink:href'].includes(attr.name) && !/^(https?:|mailto:|#|data:image\/(png|gif|jpeg|webp|svg\+xml)[;,])/i.test(attr.value)) {
        found.push(`${tag}[${attr.name}=${attr.value}]`);
      }
    }
    if (el.hasAttribute('class')) {
      const cls = el.getAttribute('class')!;
      const ok =
        (tag === 'div' && ['code-block-wrapper', 'thinking-inline', 'thinking-text'].includes(cls)) ||
        (tag === 'span' && cls === 'thinking-label') ||
        (tag === 'code' && /^language-[\w+#.-]*$/.test(cls)) ||
        (tag === 'a' && cls === 'remote-image');
      if (!ok) found.push(`${tag}.${cls}`);
    }
  }
  return found;
}

describe('renderMarkdown', () => {
  it('renders GitHub-flavoured Markdown with a wrapped, escaped code block', () => {
    const host = dom(renderMarkdown('# Titel\nZeile eins\nZeile zwei\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```ts\nif (a < b && c > d) {}\n```'));
    expect(host.querySelector('h1')?.textContent).toBe('Titel');
    expect(host.querySelector('p')?.innerHTML).toBe('Zeile eins<br>Zeile zwei');
    expect(host.querySelectorAll('td')).toHaveLength(2);
    const wrapper = host.querySelector('div.code-block-wrapper')!;
    expect(wrapper.getAttribute('data-lang')).toBe('ts');
    const code = wrapper.querySelector('pre > code.language-ts')!;
    expect(code.textContent).toBe('if (a < b && c > d) {}');
  });

  it('an indented code block gets the wrapper with an empty language', () => {
    const wrapper = dom(renderMarkdown('Text\n\n    eingerückt <b>')).querySelector('.code-block-wrapper')!;
    expect(wrapper.getAttribute('data-lang')).toBe('');
    expect(wrapper.querySelector('code')!.className).toBe('language-');
    expect(wrapper.textContent).toBe('eingerückt <b>');
  });

  it('outside links open in a new window; in-page anchors stay; relative links lose their target', () => {
    const host = dom(renderMarkdown('[web](https://example.org) [mail](mailto:a@b.de) [oben](#top) [rel](../index.html) [abs](/presentation)'));
    const links = [...host.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')]);
    expect(links).toEqual([
      ['web', 'https://example.org', '_blank', 'noopener'],
      ['mail', 'mailto:a@b.de', '_blank', 'noopener'],
      ['oben', '#top', null, null],
      ['rel', null, null, null],
      ['abs', null, null, null],
    ]);
  });

  it('keeps data-URL images and the folded thinking block', () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    const host = dom(renderMarkdown(`![bild](${png})\n\n<div class="thinking-inline"><span class="thinking-label">💭</span><div class="thinking-text">hmm</div></div>`));
    expect(host.querySelector('img')?.getAttribute('src')).toBe(png);
    expect(host.querySelector('.thinking-inline .thinking-text')?.textContent).toBe('hmm');
  });

  // A remote image is never loaded: it becomes a link to it that opens outside the app.
  it.each([
    [
      'remote https image',
      '![Umsatz](https://example.org/chart.png?q=1)',
      '<p><a href="https://example.org/chart.png?q=1" title="https://example.org/chart.png?q=1" class="remote-image" target="_blank" rel="noopener">🖼 Umsatz (example.org)</a></p>',
    ],
    [
      'remote http image with a port and no alt text',
      '![](http://127.0.0.1:8080/x.gif)',
      '<p><a href="http://127.0.0.1:8080/x.gif" title="http://127.0.0.1:8080/x.gif" class="remote-image" target="_blank" rel="noopener">🖼 Bild (127.0.0.1:8080)</a></p>',
    ],
    [
      'remote image as raw HTML',
      '<img src="https://tracker.example/p.png?u=secret" alt="Logo" onerror="alert(1)">',
      '<a href="https://tracker.example/p.png?u=secret" title="https://tracker.example/p.png?u=secret" class="remote-image" target="_blank" rel="noopener">🖼 Logo (tracker.example)</a>',
    ],
    ['data image', '![Punkt](data:image/png;base64,iVBORw0KGgo=)', '<p><img src="data:image/png;base64,iVBORw0KGgo=" alt="Punkt"></p>'],
    ['relative image', '![Plan](../plan.png)', '<p>Plan</p>'],
    ['javascript image', '<img src="javascript:alert(1)" alt="Falle">', 'Falle'],
    ['svg data image', '![Vektor](data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=)', '<p><img src="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=" alt="Vektor"></p>'],
    [
      'svg data image written out',
      '![Kreis](data:image/svg+xml,%3Csvg%20xmlns=%22http://www.w3.org/2000/svg%22%3E%3C/svg%3E)',
      '<p><img src="data:image/svg+xml,%3Csvg%20xmlns=%22http://www.w3.org/2000/svg%22%3E%3C/svg%3E" alt="Kreis"></p>',
    ],
    [
      'remote image inside a link',
      '[![Badge](https://img.example/badge.svg)](https://ci.example/build/7)',
      '<p><a href="https://ci.example/build/7" target="_blank" rel="noopener">🖼 Badge (img.example)</a></p>',
    ],
    [
      'data image inside a link',
      '[![Punkt](data:image/png;base64,iVBORw0KGgo=)](https://ci.example/build/7)',
      '<p><a href="https://ci.example/build/7" target="_blank" rel="noopener"><img src="data:image/png;base64,iVBORw0KGgo=" alt="Punkt"></a></p>',
    ],
  ])('%s', (_name, input, html) => {
    expect(renderMarkdown(input).trim()).toBe(html);
  });

  it.each([
    ['script element', '<script>window.__pwned = 1</script>'],
    ['img onerror', '<img src=x onerror="window.__pwned=1">'],
    ['javascript: link', '[klick](javascript:window.__pwned=1)'],
    ['javascript: link in HTML', '<a href="JaVaScRiPt:alert(1)">x</a>'],
    ['entity-encoded javascript: link', '<a href="&#106;avascript:alert(1)">x</a>'],
    ['iframe', '<iframe src="https://evil.example" srcdoc="<script>alert(1)</script>"></iframe>'],
    ['svg onload', '<svg onload="alert(1)"><circle r="1"/></svg>'],
    ['style element', '<style>body { display: none }</style>'],
    ['style attribute', '<p style="position:fixed;inset:0">überdeckt</p>'],
    ['form', '<form action="https://evil.example"><input name="q"><button formaction="javascript:alert(1)">go</button></form>'],
    ['data:text/html link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)'],
    ['data:text/html image', '<img src="data:text/html,<script>alert(1)</script>">'],
    ['object and embed', '<object data="x.swf"></object><embed src="x.swf">'],
    ['fence info string with markup', '```"><img src=x onerror=alert(1)>\ncode\n```'],
    ['fence info string with a class', '```js class="x" onclick=alert(1)\ncode\n```'],
    ['forged wrapper attributes', '<div class="code-block-wrapper" data-lang="x" onmouseover="alert(1)" data-x="1">y</div>'],
    ['foreign class names', '<span class="stop">x</span><code class="evil">y</code>'],
    ['meta refresh and base', '<meta http-equiv="refresh" content="0;url=https://evil.example"><base href="https://evil.example/">'],
    ['math with href', '<math><mi xlink:href="javascript:alert(1)">x</mi></math>'],
    ['details ontoggle', '<details open ontoggle="alert(1)"><summary>s</summary></details>'],
    ['task list input', '- [x] erledigt\n- [ ] offen\n\n<input type="text" autofocus onfocus="alert(1)">'],
  ])('%s leaves nothing executable', (_name, input) => {
    const host = dom(renderMarkdown(input));
    expect(executable(host)).toEqual([]);
    expect(host.innerHTML).not.toMatch(/javascript:|onerror|onload|onclick|onfocus|onmouseover|ontoggle/i);
  });

  it('a fence info string with markup shows its code as text under an empty language', () => {
    const wrapper = dom(renderMarkdown('```"><img src=x>\n<b>fett</b>\n```')).querySelector('.code-block-wrapper')!;
    expect(wrapper.getAttribute('data-lang')).toBe('');
    expect(wrapper.querySelector('code')!.textContent).toBe('<b>fett</b>');
  });

  it('task list check boxes stay, disabled', () => {
    const boxes = [...dom(renderMarkdown('- [x] erledigt\n- [ ] offen')).querySelectorAll('input')];
    expect(boxes.map((b) => [b.type, b.checked, b.disabled])).toEqual([
      ['checkbox', true, true],
      ['checkbox', false, true],
    ]);
  });
});

describe('setext headings', () => {
  // The heading rule is skipped where it cannot match: the HTML must be what the full rule gives.
  const stock = new Marked({ gfm: true, breaks: true });
  it.each([
    ['a heading of =', 'Titel\n==='],
    ['a heading of - after a paragraph', 'Absatz\n\nTitel\n---\n\nText'],
    ['an underline with spaces and a tab', 'Titel\n   ===  \t\nweiter'],
    ['two lines over the underline', 'Zeile eins\nZeile zwei\n---'],
    ['a blank line before the dashes: a rule', 'Absatz\n\n---'],
    ['a blank line of spaces before the dashes', 'Absatz\n   \n==='],
    ['four spaces before the dashes', 'Absatz\n    ---'],
    ['dashes inside a list item', '- Punkt\n  ---\n- zwei'],
    ['a quote with an underline', '> Zitat\n> ==='],
    ['a long paragraph without any', 'Ein Stück **fett** mit `Code`. '.repeat(200)],
    ['a table, then an underline', '| a | b |\n|---|---|\n| 1 | 2 |\n---'],
  ])('%s', (_name, text) => {
    expect(renderMarkdown(text, false)).toBe(sanitizeHtml(stock.parse(text, { async: false }) as string));
  });
});

describe('long code blocks', () => {
  const lines = (n: number, end = '') => Array.from({ length: n }, (_, i) => `z${i}`).join('\n') + end;
  it.each([
    ['200 lines stay one piece', lines(200), 1],
    ['200 lines and a final line break stay one piece', lines(200, '\n'), 1],
    ['201 lines make two pieces', lines(201), 2],
    ['401 lines make three pieces', lines(401), 3],
  ])('%s', (_name, text, count) => {
    const pieces = codePieces(text);
    expect(pieces).toHaveLength(count);
    expect(pieces.join('')).toBe(text);
    pieces.slice(0, -1).forEach((p) => expect(p.split('\n')).toHaveLength(CODE_CHUNK_LINES + 1));
  });

  it('a block over 200 lines is rendered in pieces the page may skip; the code text stays whole', () => {
    const text = lines(450);
    const html = renderMarkdown('```ts\n' + text + '\n```');
    const box = document.createElement('div');
    box.innerHTML = html;
    expect(box.querySelectorAll('code > span.code-chunk')).toHaveLength(3);
    expect(box.querySelector('code')!.textContent).toBe(text);
    expect(renderMarkdown('<span class="code-chunk">x</span>')).toContain('code-chunk'); // harmless class, kept
  });
});

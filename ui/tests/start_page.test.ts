import { describe, expect, test } from 'vitest';
import { START_SCRIPT, startPages } from '../scripts/start_page.mjs';

const viteHtml = `<!doctype html>
<html lang="de">
  <head>
    <title>Velmora</title>
    <script type="module" crossorigin src="/_app/immutable/index-AbC1.js"></script>
    <link rel="stylesheet" crossorigin href="/_app/immutable/index-DeF2.css">
  </head>
  <body>
    <div id="app"></div>
  </body>
</html>
`;

describe('start pages', () => {
  test('the main page carries the screen and starts the entry after the load; the other page stays', () => {
    // "$&" and "$'" would be replacement patterns in a plain string replace.
    const body = `<!--[--><p>Preis: $& und $' bleiben</p><!--]-->`;
    const { main, other } = startPages(viteHtml, { head: '<meta name="x" content="y">', body });

    expect(other).toBe(viteHtml);
    expect(main).not.toContain('<script type="module"');
    expect(main).toContain(`<div id="app" data-entry="/_app/immutable/index-AbC1.js">${body}</div>`);
    expect(main).toContain(`<script defer src="${START_SCRIPT}"></script>`);
    expect(main.indexOf('<meta name="x" content="y">')).toBeLessThan(main.indexOf('</head>'));
    expect(main).toContain('<link rel="stylesheet" crossorigin href="/_app/immutable/index-DeF2.css">');
  });

  test.each([
    ['no entry script', viteHtml.replace(/<script[^\n]*<\/script>/, '')],
    ['no empty app root', viteHtml.replace('<div id="app"></div>', '<main></main>')],
    ['a preloaded chunk', viteHtml.replace('</head>', '<link rel="modulepreload" href="/x.js">\n</head>')],
  ])('a Vite page with %s is refused rather than turned into one that never starts', (_, html) => {
    expect(() => startPages(html, { head: '', body: '<p></p>' })).toThrow(/index\.html/);
  });
});

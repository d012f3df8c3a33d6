// The two pages the build makes of Vite's index.html. The main window's start page carries its
// first screen as HTML and starts the app's scripts only after the load event (public/start.js);
// the page of every other window stays as Vite wrote it and starts empty.

const ENTRY_SCRIPT = /\n?[ \t]*<script type="module" crossorigin src="([^"]+)"><\/script>/;
const APP_ROOT = '<div id="app"></div>';
export const START_SCRIPT = '/start.js';

/**
 * @param {string} viteHtml index.html as Vite wrote it
 * @param {{ head: string, body: string }} firstScreen the main page as the server renders it
 * @returns {{ main: string, other: string }}
 */
export function startPages(viteHtml, firstScreen) {
  const entry = ENTRY_SCRIPT.exec(viteHtml);
  if (!entry) throw new Error('index.html: kein Einstiegsskript gefunden');
  if (!viteHtml.includes(APP_ROOT)) throw new Error(`index.html: ${APP_ROOT} fehlt`);
  // Preloaded chunks would hold up the load event again.
  if (viteHtml.includes('rel="modulepreload"')) throw new Error('index.html: unerwartetes modulepreload');
  // Replacements go through functions: rendered text may contain "$&" and the like.
  let main = viteHtml.replace(entry[0], () => '');
  if (firstScreen.head) main = main.replace('</head>', () => `${firstScreen.head}\n  </head>`);
  main = main.replace(
    APP_ROOT,
    () => `<div id="app" data-entry="${entry[1]}">${firstScreen.body}</div>\n    <script defer src="${START_SCRIPT}"></script>`,
  );
  return { main, other: viteHtml };
}

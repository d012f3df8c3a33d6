// The main window's start page shows the screen the build rendered until the app takes it over.
// The built index.html (scripts/build.mjs) and the app's own first render in the browser, both with a
// bridge that never answers, must agree element by element (tag, attributes, text): a word that
// differs would be painted first and then swapped in front of the user.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { mount, unmount } from 'svelte';
import App from '../src/App.svelte';
import { reusableBuild } from './reusable_build';

const UI_ROOT = join(__dirname, '..');
let outDir = '';
let builtPage = '';

beforeAll(async () => {
  // The set-up's build (ctest names it) when no source is newer than it; else a build of our own.
  let built = reusableBuild(process.env.VELMORA_UI_DIST, UI_ROOT);
  if (!built) {
    outDir = mkdtempSync(join(tmpdir(), 'velmora-first-screen-'));
    // The child is killed when the deadline passes, so a hanging build never outlives the run.
    await promisify(execFile)(process.execPath, ['scripts/build.mjs', '--outDir', outDir, '--logLevel', 'error'], {
      cwd: UI_ROOT,
      timeout: 240_000,
      maxBuffer: 16 * 1024 * 1024,
    });
    built = outDir;
  }
  builtPage = readFileSync(join(built, 'index.html'), 'utf8');
}, 300_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

/**
 * One line per element in document order: its place, tag, attributes (sorted) and its own text
 * (runs of blanks read as one). Comments (the server's hydration marks) do not count.
 */
function outline(root: Element): string[] {
  const lines: string[] = [];
  const walk = (el: Element, path: string): void => {
    const attributes = [...el.attributes]
      .map((a) => `${a.name}=${JSON.stringify(a.value)}`)
      .sort()
      .join(' ');
    const text = [...el.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.nodeValue)
      .join('')
      .replace(/\s+/g, ' ')
      .trim();
    lines.push(`${path} <${el.localName} ${attributes}> ${JSON.stringify(text)}`);
    [...el.children].forEach((child, i) => walk(child, `${path}/${i}`));
  };
  [...root.children].forEach((child, i) => walk(child, String(i)));
  return lines;
}

/** The app's root in the built start page, as the browser parses it. */
function builtRoot(html: string): Element {
  const root = new DOMParser().parseFromString(html, 'text/html').getElementById('app');
  if (!root?.hasAttribute('data-entry')) throw new Error('index.html: kein vorgerenderter Startbildschirm');
  return root;
}

/** What the app renders first in the main window while the program has not answered yet. */
function clientFirstScreen(): string[] {
  const never = () => new Promise<never>(() => {});
  window.__VELMORA__ = { invoke: never, event: { listen: never, emit: () => Promise.resolve() } } as unknown as typeof window.__VELMORA__;
  const target = document.createElement('div');
  document.body.append(target);
  const app = mount(App, { target, props: { pathname: '/' } });
  try {
    return outline(target);
  } finally {
    void unmount(app);
    target.remove();
    delete window.__VELMORA__;
  }
}

describe('the pre-rendered start screen', () => {
  it('is what the app renders first, element by element', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const built = outline(builtRoot(builtPage));
    expect(built.length).toBeGreaterThan(20);
    expect(built.join('\n')).toContain('data-testid="chat-input"');
    expect(clientFirstScreen()).toEqual(built);
  });

  const ownText = (el: Element): Text | undefined =>
    [...el.childNodes].find((n): n is Text => n.nodeType === Node.TEXT_NODE && n.nodeValue!.trim() !== '');

  it.each<[string, (root: Element) => void]>([
    ['one more word in a text', (root) => {
      const text = ownText([...root.querySelectorAll('*')].find((el) => ownText(el))!)!;
      text.nodeValue += ' Wort';
    }],
    ['an attribute with another value', (root) => root.querySelector('[data-testid]')!.setAttribute('data-testid', 'anders')],
    ['an element less', (root) => root.querySelector('button')!.remove()],
  ])('a screen with %s does not pass', (_, drift) => {
    const root = builtRoot(builtPage);
    const before = outline(root);
    drift(root);
    expect(outline(root)).not.toEqual(before);
  });
});

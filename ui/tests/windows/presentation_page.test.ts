// The presentation page: welcome slide, slides and clears from the program, the ready signal after
// its listeners, footer and keys, the pause flag deciding only whether a code slide starts typing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import PresentationPage from '../../src/pages/PresentationPage.svelte';
import { KEPT_SLIDES } from '../../src/windows/slideshow';

const renderDiagram = vi.hoisted(() => vi.fn());
const prepareDiagrams = vi.hoisted(() => vi.fn(async () => {}));
vi.mock('../../src/windows/mermaid_render', () => ({ renderDiagram, prepareDiagrams }));

let shell: FakeVelmora;
let readyWhenListening: boolean[];

const counter = () => screen.getByTestId('slide-counter').textContent;
const heading = () => screen.queryByRole('heading', { level: 1 })?.textContent ?? null;
const codeText = () => screen.getByTestId('code-text').textContent;
// Slides shown before stay in the page, hidden: what the user sees is the shown one.
const shownSlide = () => within(document.querySelector<HTMLElement>('[data-testid="slide"][data-shown="true"]')!);
const button = (label: string) => screen.getByRole('button', { name: label }) as HTMLButtonElement;

async function mountPage() {
  const view = render(PresentationPage);
  await waitFor(() => expect(readyWhenListening).toHaveLength(1));
  return view;
}

function slide(payload: object): void {
  shell.fire('presentation-slide', payload);
  flushSync();
}

beforeEach(() => {
  sessionStorage.clear(); // each test is a new window
  shell = installFakeVelmora();
  readyWhenListening = [];
  shell.reply('plugin:event|emit', ({ event }) => {
    if (event === 'presentation-ready') {
      readyWhenListening.push(shell.listenerCount('presentation-slide') === 1 && shell.listenerCount('presentation-clear') === 1);
    }
    return null;
  });
  renderDiagram.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VELMORA__;
});

describe('PresentationPage', () => {
  it('a reloaded page shows the slides it had, at the slide it showed; a clear is kept too', async () => {
    await mountPage();
    slide({ type: 'text', title: 'Eins', content: 'Erste Slide.' });
    slide({ type: 'text', title: 'Zwei', content: 'Zweite Slide.' });
    await fireEvent.click(button('◀◀'));
    expect([counter(), heading()]).toEqual(['2 / 3', 'Eins']);
    cleanup(); // the page goes; the window's session storage stays
    readyWhenListening = [];
    await mountPage();
    expect([counter(), heading()]).toEqual(['2 / 3', 'Eins']);
    await fireEvent.click(button('▶▶'));
    expect(heading()).toBe('Zwei');

    shell.fire('presentation-clear', null);
    flushSync();
    cleanup();
    readyWhenListening = [];
    await mountPage();
    expect([counter(), heading()]).toEqual(['1 / 0', null]);
  });

  it('starts with the welcome slide and says it is ready once both listeners are registered', async () => {
    await mountPage();
    expect(readyWhenListening).toEqual([true]);
    expect(heading()).toBe('Willkommen');
    expect(screen.getByTestId('slide-text').textContent).toBe(
      '🎓 Schulungsmodus bereit.\n\nClaude schickt dir hier Mindmaps, Flowcharts und animierten Code.',
    );
    expect(counter()).toBe('1 / 1');
    expect(button('◀◀').disabled).toBe(true);
    expect(button('▶▶').disabled).toBe(true);
    expect(screen.getByText('180 WPM')).toBeTruthy();
  });

  it('shows each received slide by its type; clear empties the show', async () => {
    renderDiagram.mockResolvedValue('<svg data-testid="drawn"><text>A</text></svg>');
    const view = await mountPage();

    slide({ type: 'bild', title: 'Unbekannt', content: '<b>nicht fett</b>' });
    expect(counter()).toBe('2 / 2');
    expect(heading()).toBe('Unbekannt');
    expect(shownSlide().getByTestId('slide-text').textContent).toBe('<b>nicht fett</b>');

    slide({ type: 'mermaid', title: 'Ablauf', content: 'graph TD\nA-->B' });
    await screen.findByTestId('drawn');
    expect(renderDiagram).toHaveBeenCalledWith(expect.stringMatching(/^mermaid-[0-9a-z]+$/), 'graph TD\nA-->B');

    slide({ type: 'code', content: 'ls' });
    expect(heading()).toBeNull();
    expect(screen.getByTestId('code-language').textContent).toBe('text');
    expect(counter()).toBe('4 / 4');

    shell.fire('presentation-clear');
    flushSync();
    expect(counter()).toBe('1 / 0');
    expect(heading()).toBeNull();
    expect(screen.queryByTestId('slide-text')).toBeNull();
    expect(screen.queryByTestId('animated-code')).toBeNull();

    view.unmount();
    expect(shell.listenerCount('presentation-slide')).toBe(0);
    expect(shell.listenerCount('presentation-clear')).toBe(0);
  });

  it('a diagram that cannot be drawn shows the error as text and the show goes on', async () => {
    renderDiagram.mockRejectedValue(new Error('Parse error on line 2: <img src=x>'));
    await mountPage();
    slide({ type: 'mermaid', content: 'graph ???' });
    const error = await screen.findByTestId('mermaid-error');
    expect(error.textContent).toBe('Parse error on line 2: <img src=x>');
    expect(document.querySelector('img')).toBeNull();
    slide({ type: 'text', content: 'weiter' });
    expect(counter()).toBe('3 / 3');
  });

  it.each([
    ['the engine could not load a part of the library', 'Loading error.', 'Die Diagramm-Bibliothek konnte nicht geladen werden (Loading error.)'],
    ['a module of the library did not load', 'Importing a module script failed.', 'Die Diagramm-Bibliothek konnte nicht geladen werden (Importing a module script failed.)'],
  ])('a diagram that fails because %s says so in German', async (_, message, shown) => {
    renderDiagram.mockRejectedValue(new TypeError(message));
    await mountPage();
    slide({ type: 'mermaid', content: 'graph TD\nA-->B' });
    expect((await screen.findByTestId('mermaid-error')).textContent).toBe(shown);
  });

  it('a diagram too big to draw on its own shows its source; drawn on request, it stays drawn when shown again', async () => {
    renderDiagram.mockResolvedValue('<svg data-testid="drawn"><text>A</text></svg>');
    await mountPage();
    const big = ['graph TD', ...Array.from({ length: 499 }, (_, i) => `  N${i % 120} --> N${(i * 7 + 1) % 120}`)].join('\n');
    slide({ type: 'mermaid', title: 'Groß', content: big });
    expect(screen.getByTestId('mermaid-too-big').textContent).toContain('Diagramm zu groß zum automatischen Zeichnen (499 Verbindungen)');
    expect(screen.getByTestId('mermaid-source').textContent).toBe(big);
    expect(renderDiagram).not.toHaveBeenCalled();

    // The note that it is drawn shows first; the drawing starts after that frame.
    await fireEvent.click(button('Trotzdem zeichnen'));
    expect(screen.getByTestId('mermaid-drawing').textContent).toBe('Diagramm wird gezeichnet …');
    expect(screen.queryByTestId('mermaid-source')).toBeNull();
    expect(renderDiagram).not.toHaveBeenCalled();
    await screen.findByTestId('drawn');
    expect(renderDiagram).toHaveBeenCalledWith(expect.stringMatching(/^mermaid-/), big);
    expect(screen.queryByTestId('mermaid-drawing')).toBeNull();

    // Shown again after another slide: the drawing, without asking.
    slide({ type: 'text', content: 'dazwischen' });
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    flushSync();
    await screen.findByTestId('drawn');
    expect(screen.queryByTestId('mermaid-source')).toBeNull();

    // A small diagram is drawn at once.
    slide({ type: 'mermaid', content: 'graph TD\nA-->B' });
    expect(screen.queryByTestId('mermaid-too-big')).toBeNull();
    expect(renderDiagram).toHaveBeenLastCalledWith(expect.stringMatching(/^mermaid-/), 'graph TD\nA-->B');
  });

  it('a slide shown again is switched, not built anew: its elements and its drawing stay, hidden while others show', async () => {
    renderDiagram.mockResolvedValue('<svg data-testid="drawn"><text>A</text></svg>');
    await mountPage();
    slide({ type: 'text', title: 'Eins', content: 'erster Text' });
    slide({ type: 'mermaid', title: 'Zwei', content: 'graph TD\nA-->B' });
    const drawing = await screen.findByTestId('drawn');
    const text = screen.getByText('erster Text');
    slide({ type: 'text', title: 'Drei', content: 'dritter Text' });

    const slideOf = (el: Element) => el.closest('[data-testid="slide"]')!;
    // Hidden, for the screen reader too.
    for (const el of [drawing, text]) {
      expect(slideOf(el).classList.contains('parked')).toBe(true);
      expect(slideOf(el).getAttribute('aria-hidden')).toBe('true');
    }
    for (let i = 0; i < 5; i++) {
      fireEvent.keyDown(window, { key: 'ArrowLeft' });
      fireEvent.keyDown(window, { key: 'ArrowRight' });
    }
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    flushSync();
    expect(heading()).toBe('Zwei');
    expect(shownSlide().getByTestId('drawn')).toBe(drawing);
    expect(slideOf(drawing).hasAttribute('aria-hidden')).toBe(false);
    expect(renderDiagram).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    flushSync();
    expect(shownSlide().getByText('erster Text')).toBe(text);
    expect(document.querySelectorAll('[data-testid="slide"][data-shown="true"]')).toHaveLength(1);
  });

  it('two slides with one diagram source each hold their drawing, shown in turn and shown again', async () => {
    renderDiagram.mockResolvedValue('<svg data-testid="drawn"><text>A</text></svg>');
    await mountPage();
    slide({ type: 'mermaid', title: 'Erste', content: 'graph TD\nA-->B' });
    await screen.findByTestId('drawn');
    slide({ type: 'mermaid', title: 'Zweite', content: 'graph TD\nA-->B' });
    await waitFor(() => expect(shownSlide().getByTestId('drawn')).toBeTruthy());
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    flushSync();
    expect(heading()).toBe('Erste');
    expect(shownSlide().getByTestId('drawn').querySelector('text')!.textContent).toBe('A');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    flushSync();
    expect(shownSlide().getByTestId('drawn')).toBeTruthy();
    expect(document.querySelectorAll('[data-testid="drawn"]')).toHaveLength(2);
  });

  it('a diagram being drawn says so instead of standing empty', async () => {
    let finish: (svg: string) => void = () => {};
    renderDiagram.mockReturnValue(new Promise<string>((resolve) => (finish = resolve)));
    await mountPage();
    slide({ type: 'mermaid', title: 'Klein', content: 'graph TD\nA-->B' });
    expect(shownSlide().getByTestId('mermaid-drawing').textContent).toBe('Diagramm wird gezeichnet …');
    finish('<svg data-testid="drawn"><text>A</text></svg>');
    await screen.findByTestId('drawn');
    expect(screen.queryByTestId('mermaid-drawing')).toBeNull();
  });

  it('a long unbroken title is laid out in pieces like a body, whole', async () => {
    await mountPage();
    const long = 'T'.repeat(100_000);
    slide({ type: 'text', title: long, content: 'Text' });
    const title = shownSlide().getByRole('heading', { level: 1 });
    expect(title.textContent).toBe(long);
    const pieces = title.querySelectorAll('.piece');
    expect(pieces.length).toBeGreaterThan(1);
    for (const piece of pieces) expect(piece.textContent!.length).toBeLessThanOrEqual(8192);
  });

  it('keeps at most the slides shown last; the one longest unseen goes first, the others never move', async () => {
    await mountPage();
    for (let n = 1; n <= KEPT_SLIDES + 2; n++) slide({ type: 'text', title: `Folie ${n}`, content: `Text ${n}` });
    const keptTitles = () => [...document.querySelectorAll('[data-testid="slide"] h1')].map((h) => h.textContent);
    // The welcome slide and the first one went; the rest in the order they were built.
    expect(keptTitles()).toEqual(Array.from({ length: KEPT_SLIDES }, (_, i) => `Folie ${i + 3}`));

    // Back through the kept ones to "Folie 3", then the first two again: "Folie 10" and "Folie 9"
    // are the ones unseen longest.
    const first = document.querySelector('[data-testid="slide"]')!;
    for (let i = 0; i < KEPT_SLIDES - 1; i++) fireEvent.keyDown(window, { key: 'ArrowLeft' });
    flushSync();
    expect(heading()).toBe('Folie 3');
    expect(document.querySelector('[data-testid="slide"]')).toBe(first);
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    flushSync();
    expect(heading()).toBe('Folie 1');
    expect(keptTitles()).toEqual([...Array.from({ length: KEPT_SLIDES - 2 }, (_, i) => `Folie ${i + 3}`), 'Folie 2', 'Folie 1']);
  });

  it('keys and footer move between slides and stop at both ends', async () => {
    await mountPage();
    for (const n of [1, 2]) slide({ type: 'text', title: `Folie ${n}`, content: '' });

    const key = (k: string, target: Window | Element = window) => {
      fireEvent.keyDown(target, { key: k });
      flushSync();
      return heading();
    };
    expect(key('ArrowRight')).toBe('Folie 2');
    expect(key('ArrowLeft')).toBe('Folie 1');
    expect(key('ArrowLeft')).toBe('Willkommen');
    expect(key('ArrowLeft')).toBe('Willkommen');
    expect(key(' ')).toBe('Folie 1');
    await fireEvent.click(button('▶▶'));
    expect(heading()).toBe('Folie 2');
    expect(button('▶▶').disabled).toBe(true);
    expect(key('ArrowRight')).toBe('Folie 2');
    await fireEvent.click(button('◀◀'));
    expect(counter()).toBe('2 / 3');

    // Arrow keys on the tempo slider move the slider only.
    expect(key('ArrowRight', screen.getByRole('slider'))).toBe('Folie 1');
  });

  it('"p" while code types does not stop it; the next code slide then waits for play', async () => {
    await mountPage();
    vi.useFakeTimers();
    await fireEvent.input(screen.getByRole('slider'), { target: { value: '60' } });
    expect(screen.getByText('60 WPM')).toBeTruthy();

    slide({ type: 'code', content: 'abcdef', language: 'sh' });
    expect(codeText()).toBe('a|');
    fireEvent.keyDown(window, { key: 'p' });
    flushSync();
    expect(button('▶')).toBeTruthy(); // the footer shows the page paused
    vi.advanceTimersByTime(400);
    flushSync();
    expect(codeText()).toBe('abc|');

    slide({ type: 'code', content: 'xyz' });
    vi.advanceTimersByTime(1000);
    flushSync();
    expect(codeText()).toBe('');
    await fireEvent.click(screen.getByTitle('Abspielen'));
    expect(codeText()).toBe('x|');

    // Unpaused again, a slide shown anew types from its start by itself.
    await fireEvent.click(button('▶'));
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    flushSync();
    expect(codeText()).toBe('x|');
  });
});

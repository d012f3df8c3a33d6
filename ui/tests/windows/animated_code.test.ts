// The typing code block: one code point per step at 60000 / (tempo x 5) ms, read anew every step,
// and its toolbar (play and pause, reset, to the end).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import AnimatedCode from '../../src/windows/AnimatedCode.svelte';
import { charDelayMs } from '../../src/windows/typewriter.svelte';

const shown = () => screen.getByTestId('code-text').textContent;
function advance(ms: number): void {
  vi.advanceTimersByTime(ms);
  flushSync();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('AnimatedCode', () => {
  it.each([
    [180, 60000 / 900],
    [60, 200],
    [400, 30],
  ])('tempo %i gives %f ms per character', (tempo, ms) => {
    expect(charDelayMs(tempo)).toBeCloseTo(ms, 6);
  });

  it('types a code point every 200 ms at tempo 60, emoji whole, then stops with the cursor gone', () => {
    render(AnimatedCode, { code: 'a🚀b', tempo: 60 });
    expect(shown()).toBe('a|');
    advance(199);
    expect(shown()).toBe('a|');
    advance(1);
    expect(shown()).toBe('a🚀|');
    advance(200);
    expect(shown()).toBe('a🚀b|');
    expect(screen.getByTitle('Pause').textContent).toBe('⏸');
    advance(200);
    expect(shown()).toBe('a🚀b');
    expect(screen.getByTitle('Abspielen').textContent).toBe('▶');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a changed tempo applies from the next character on', async () => {
    const view = render(AnimatedCode, { code: 'abcdef', tempo: 60 });
    await view.rerender({ code: 'abcdef', tempo: 400 });
    advance(200); // the step already scheduled keeps its delay
    expect(shown()).toBe('ab|');
    advance(30);
    expect(shown()).toBe('abc|');
  });

  it('pause, play, reset and to the end', async () => {
    render(AnimatedCode, { code: 'xyz', tempo: 60, language: 'py' });
    expect(screen.getByTestId('code-language').textContent).toBe('py');
    await fireEvent.click(screen.getByTitle('Pause'));
    advance(1000);
    expect(shown()).toBe('x');

    await fireEvent.click(screen.getByTitle('Abspielen'));
    expect(shown()).toBe('xy|');
    await fireEvent.click(screen.getByTitle('Zurücksetzen'));
    expect(shown()).toBe('');
    expect(screen.getByTitle('Abspielen')).toBeTruthy();
    advance(1000);
    expect(shown()).toBe('');

    await fireEvent.click(screen.getByTitle('Zum Ende'));
    expect(shown()).toBe('xyz');
    await fireEvent.click(screen.getByTitle('Abspielen')); // at the end: plays no further
    advance(1000);
    expect(shown()).toBe('xyz');
    expect(screen.getByTitle('Abspielen')).toBeTruthy();
  });

  it('without automatic start nothing types until play; the language defaults to "text"', async () => {
    render(AnimatedCode, { code: 'abc', autoStart: false });
    advance(5000);
    expect(shown()).toBe('');
    expect(screen.getByTestId('code-language').textContent).toBe('text');
    expect(screen.getByText('180 WPM')).toBeTruthy();
    await fireEvent.click(screen.getByTitle('Abspielen'));
    expect(shown()).toBe('a|');
  });

  it('going away cancels the pending step', () => {
    const view = render(AnimatedCode, { code: 'abc' });
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

// Where long texts in lists are cut, and the component that shows the cut text with "mehr anzeigen".
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { clampedText } from '../../src/components/clamp';
import ClampedText from '../../src/components/ClampedText.svelte';

afterEach(() => cleanup());

describe('clampedText', () => {
  it.each<[string, string, string | null]>([
    ['short text', 'kurz', null],
    ['exactly the limit', 'x'.repeat(20), null],
    ['one over the limit', 'x'.repeat(21), 'x'.repeat(20)],
    ['a 100 KB word', 'y'.repeat(100_000), 'y'.repeat(20)],
    ['three lines', 'a\nb\nc', null],
    ['four lines', 'a\nb\nc\nd', 'a\nb\nc'],
    ['a surrogate pair at the cut', 'x'.repeat(19) + '😀' + 'z', 'x'.repeat(19)],
  ])('%s', (_, text, cut) => {
    expect(clampedText(text, 20, 3)).toBe(cut);
  });
});

describe('ClampedText', () => {
  it('shows a long text cut with "mehr anzeigen", the whole on request, and cuts again', async () => {
    const text = 'w'.repeat(100_000);
    render(ClampedText, { text, testid: 'clamped' });
    const shown = () => screen.getByTestId('clamped').textContent!;
    expect(shown()).toBe('w'.repeat(240) + '…');
    await fireEvent.click(screen.getByText('mehr anzeigen'));
    expect(shown()).toBe(text);
    await fireEvent.click(screen.getByText('weniger anzeigen'));
    expect(shown()).toHaveLength(241);
  });

  it('a short text has no button', () => {
    render(ClampedText, { text: 'Regel', testid: 'clamped' });
    expect(screen.getByTestId('clamped').textContent).toBe('Regel');
    expect(screen.queryByText('mehr anzeigen')).toBeNull();
  });
});

// Bidirectional controls in names from outside are shown as their code points and lose their effect.
import { describe, expect, it } from 'vitest';
import { visibleControls } from '$lib/view/visible_controls';

describe('visibleControls', () => {
  it.each([
    ['kontext \u202Etxt.exe', 'kontext [U+202E]txt.exe'],
    ['\u2066a\u2069 \u200Fb\u061C', '[U+2066]a[U+2069] [U+200F]b[U+061C]'],
    ['שלום', 'שלום'],
    ['plain', 'plain'],
  ])('%j reads %j', (text, shown) => {
    expect(visibleControls(text)).toBe(shown);
  });
});

// The knowledge panel's key rules, and what counts as typing elsewhere.
import { describe, expect, it } from 'vitest';
import { keyTarget, knowledgeKeyAction, type KeyPress, type KeyTarget } from '../../../src/panels/memory/knowledge_keys';

const press = (key: string, over: Partial<KeyPress> = {}): KeyPress => ({
  key, shiftKey: false, isComposing: false, defaultPrevented: false, target: 'other', ...over,
});

describe('key rules', () => {
  it.each<[string, KeyPress, boolean, string]>([
    ['Enter in the search field', press('Enter', { target: 'search-field' }), false, 'search'],
    ['Enter elsewhere in the window', press('Enter'), false, 'search'],
    ['Shift+Enter', press('Enter', { shiftKey: true, target: 'search-field' }), false, 'none'],
    ['Enter with an overlay open', press('Enter', { target: 'search-field' }), true, 'none'],
    ['Enter already handled', press('Enter', { defaultPrevented: true }), false, 'none'],
    ['Enter in another field', press('Enter', { target: 'text-entry' }), false, 'none'],
    ['Enter confirming a composition', press('Enter', { isComposing: true, target: 'search-field' }), false, 'none'],
    ['Escape (the open layer closes itself)', press('Escape'), false, 'none'],
    ['another key', press('a', { target: 'search-field' }), false, 'none'],
  ])('%s', (_, p, overlayOpen, action) => {
    expect(knowledgeKeyAction(p, overlayOpen)).toBe(action);
  });

  it('tells the search field from other fields', () => {
    document.body.innerHTML =
      '<input id="search"><input id="title"><input type="checkbox" id="box"><textarea id="text"></textarea>' +
      '<select id="sel"></select><button id="btn"></button>';
    const el = (id: string) => document.getElementById(id);
    const search = el('search');
    const cases: [EventTarget | null, KeyTarget][] = [
      [search, 'search-field'],
      [el('title'), 'text-entry'],
      [el('box'), 'text-entry'],
      [el('text'), 'text-entry'],
      [el('sel'), 'text-entry'],
      [el('btn'), 'other'],
      [document.body, 'other'],
      [window, 'other'],
      [null, 'other'],
    ];
    for (const [target, kind] of cases) expect(keyTarget(target, search)).toBe(kind);
    // Without a search field shown, every input is someone else's.
    expect(keyTarget(search, null)).toBe('text-entry');
  });
});

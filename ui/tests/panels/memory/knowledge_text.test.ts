// Knowledge texts: the server's time stamps read without Date, the shortened and empty-list texts,
// icons and chips, and the entry the save form sends.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatKnowledgeDate, parseKnowledgeTime } from '../../../src/panels/memory/knowledge_time';
import {
  canSaveKnowledge,
  chipLabel,
  clip,
  emptyKnowledgeForm,
  emptyListText,
  knowledgeToSave,
  priorityLabel,
  relevanceText,
} from '../../../src/panels/memory/knowledge';

describe('knowledge time stamps', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['2026-12-17 11:42:05', { year: 2026, month: 12, day: 17, hour: 11, minute: 42, second: 5 }, '17.12.26'],
    ['2024-02-29 00:00:00', { year: 2024, month: 2, day: 29, hour: 0, minute: 0, second: 0 }, '29.02.24'],
    ['2000-01-05 23:59:59.123456', { year: 2000, month: 1, day: 5, hour: 23, minute: 59, second: 59 }, '05.01.00'],
    ['2026-03-04T08:09:10', { year: 2026, month: 3, day: 4, hour: 8, minute: 9, second: 10 }, '04.03.26'],
  ])('%s is read field by field', (text, fields, shown) => {
    // WebKit's Date cannot parse this form: the parser must not lean on Date at all.
    vi.stubGlobal('Date', function NoDate() {
      throw new Error('Date used');
    });
    expect(parseKnowledgeTime(text)).toEqual(fields);
    expect(formatKnowledgeDate(text)).toBe(shown);
  });

  it.each([
    '2023-02-29 10:00:00',
    '2026-13-01 10:00:00',
    '2026-04-31 10:00:00',
    '2026-04-01 24:00:00',
    '2026-04-01',
    '17.12.2026 11:42:05',
    '',
  ])('%j is no time stamp and is shown as it came', (text) => {
    expect(parseKnowledgeTime(text)).toBeNull();
    expect(formatKnowledgeDate(text)).toBe(text);
  });
});

describe('knowledge texts', () => {
  it('clips to whole characters and adds "..." only when something was cut', () => {
    expect(clip('a'.repeat(100), 100)).toBe('a'.repeat(100));
    expect(clip('a'.repeat(101), 100)).toBe(`${'a'.repeat(100)}...`);
    expect(clip(`${'x'.repeat(99)}🦀🦀`, 100)).toBe(`${'x'.repeat(99)}🦀...`);
    expect(clip(null, 10)).toBe('');
  });

  it('shows relevance above 0 with one decimal from 1, else two significant digits, and the empty list by search text', () => {
    expect([relevanceText(0), relevanceText(3.14159), relevanceText(12)]).toEqual([null, '3.1', '12.0']);
    // Common words score far below 1; each hit keeps a number of its own instead of "0.0".
    expect([relevanceText(0.0312), relevanceText(0.00456), relevanceText(0.0004)]).toEqual(['0.031', '0.0046', '<0.001']);
    expect(emptyListText('  ')).toBe('Keine Einträge vorhanden');
    expect(emptyListText('docker')).toBe('Keine Treffer für "docker"');
  });

  it.each([
    ['fints', 3, '🏦 fints (3)'],
    ['projekt', 1, '📁 projekt (1)'],
    ['fehler', 7, '📦 fehler (7)'],
  ])('chip of %s', (name, count, label) => {
    expect(chipLabel(name, count)).toBe(label);
  });

  it('labels priorities 1–4 and shows others as numbers', () => {
    expect([1, 2, 3, 4, 9].map(priorityLabel)).toEqual(['Kritisch', 'Hoch', 'Normal', 'Niedrig', '9']);
  });

  it('saves only with a title and content that are not blank; blank tags go as null', () => {
    const form = { ...emptyKnowledgeForm(), title: '  ', content: 'x' };
    expect(canSaveKnowledge(form)).toBe(false);
    expect(canSaveKnowledge({ ...form, title: 'T', content: ' \n ' })).toBe(false);
    expect(canSaveKnowledge({ ...form, title: 'T' })).toBe(true);
    expect(knowledgeToSave({ ...form, title: ' Docker-Netz ', content: 'Inhalt', tags: '   ' })).toEqual({
      category: 'pattern', title: 'Docker-Netz', content: 'Inhalt', tags: null, priority: 2, source: 'Velmora',
    });
    expect(knowledgeToSave({ ...form, title: 'T', tags: ' rust, async ' }).tags).toBe('rust, async');
  });
});

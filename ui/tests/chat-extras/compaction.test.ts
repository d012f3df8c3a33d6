// The compaction offer: the token estimate, when the offer is made, the dialog's figures and the
// archive-then-compact steps with their notes.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import {
  compactConversation,
  compactionFigures,
  estimateTokens,
  shouldOfferCompaction,
} from '../../src/chat-extras/compaction';

const msg = (content: string, role = 'user') => ({ role, content });

describe('the token estimate and the threshold', () => {
  it('rounds each message up on its own', () => {
    expect(estimateTokens([])).toBe(0);
    expect(estimateTokens([msg('a'), msg('abcd'), msg('abcde')])).toBe(1 + 1 + 2);
  });

  it.each<[string, number, boolean, boolean, number, boolean]>([
    ['exactly 40000 (160000 characters) is not enough', estimateTokens([msg('x'.repeat(160000))]), false, false, 40, false],
    ['one more character passes it', estimateTokens([msg('x'.repeat(160001))]), false, false, 40, true],
    ['not twice for the same session', 50000, true, false, 40, false],
    ['not while a turn runs', 50000, false, true, 40, false],
    ['not with only the 30 messages compaction keeps: nothing would fold', 43000, false, false, 30, false],
    ['with one message more than kept', 43000, false, false, 31, true],
    ['not with three huge messages', 430000, false, false, 3, false],
  ])('%s', (_, estimate, offered, running, count, expected) => {
    expect(shouldOfferCompaction(estimate, offered, running, count)).toBe(expected);
  });

  it.each<[number, number, { nowK: string; afterK: number }]>([
    [45600, 120, { nowK: '46', afterK: 12 }],
    [40001, 31, { nowK: '40', afterK: 39 }],
    // Never more after than now, however few the messages.
    [42600, 3, { nowK: '43', afterK: 43 }],
    [40400, 30, { nowK: '40', afterK: 40 }],
  ])('the dialog figures of %i tokens in %i messages', (estimate, count, figures) => {
    expect(compactionFigures(estimate, count)).toEqual(figures);
  });
});

describe('compacting', () => {
  let shell: FakeVelmora;
  const list = [msg('Frage'), msg('Antwort', 'assistant')];
  beforeEach(() => {
    shell = installFakeVelmora();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('archives the whole conversation before compacting it and says so', async () => {
    shell.reply('extract_context_before_compacting', { decisions: [] }).reply('compact_session', 12);
    const notes: string[] = [];
    await compactConversation('s1', list, (t) => notes.push(t));
    expect(shell.calls.map((c) => c.name)).toEqual(['extract_context_before_compacting', 'compact_session']);
    expect(JSON.parse(shell.callsOf('extract_context_before_compacting')[0].messagesJson)).toEqual(list);
    expect(shell.callsOf('compact_session')).toEqual([{ sessionId: 's1', keepLast: 30 }]);
    expect(notes).toEqual([
      '📦 Compacting: 12 ältere Nachrichten wurden zusammengefasst. Die letzten 30 bleiben erhalten. Kritischer Kontext wurde archiviert.',
    ]);
  });

  it.each<[string, (s: FakeVelmora) => void, string[]]>([
    [
      'a failed extraction still compacts but claims no archive',
      (s) => s.fail('extract_context_before_compacting', 'kaputt').reply('compact_session', 5),
      ['📦 Compacting: 5 ältere Nachrichten wurden zusammengefasst. Die letzten 30 bleiben erhalten.'],
    ],
    ['nothing folded adds no note', (s) => s.reply('extract_context_before_compacting', null).reply('compact_session', 0), []],
    [
      'a failed compaction adds its note',
      (s) => s.reply('extract_context_before_compacting', null).fail('compact_session', 'Sitzung nicht gefunden'),
      ['⚠️ Compacting fehlgeschlagen: Sitzung nicht gefunden'],
    ],
  ])('%s', async (_, setup, expected) => {
    setup(shell);
    const notes: string[] = [];
    await compactConversation('s1', list, (t) => notes.push(t));
    expect(notes).toEqual(expected);
    expect(shell.callsOf('compact_session')).toHaveLength(1);
  });
});

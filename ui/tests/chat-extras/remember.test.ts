// The remember form: which entry it saves to the knowledge base and which errors it shows.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { REMEMBER_REQUIRED, emptyRememberForm, rememberEntry, saveRemembered } from '../../src/chat-extras/remember';

describe('the entry a remember form saves', () => {
  it('trims the fields, sends the priority as a number and marks it as an active chat entry', () => {
    // A <select> bound to a number can still hand back its option text.
    const form = { ...emptyRememberForm(), title: '  Port der API ', tags: ' api, port ', priority: '3' as unknown as number };
    expect(rememberEntry(form, '\n Die API hört auf 8443.\n')).toEqual({
      category: 'pattern',
      title: 'Port der API',
      content: 'Die API hört auf 8443.',
      tags: 'api, port',
      priority: 3,
      status: 'active',
      source: 'chat',
      related_ids: null,
    });
  });

  it('sends blank tags as null and starts as a pattern of priority 2', () => {
    expect(emptyRememberForm()).toEqual({ category: 'pattern', title: '', tags: '', priority: 2 });
    const entry = rememberEntry({ ...emptyRememberForm(), title: 'x', tags: '   ' }, 'y');
    expect(entry).toMatchObject({ tags: null, priority: 2 });
  });

  it.each([
    ['blank title', ' ', 'Inhalt'],
    ['blank content', 'Titel', ' \n '],
  ])('refuses a %s', (_, title, content) => {
    expect(rememberEntry({ ...emptyRememberForm(), title }, content)).toEqual({ error: REMEMBER_REQUIRED });
  });
});

describe('saving', () => {
  let shell: FakeVelmora;
  beforeEach(() => {
    shell = installFakeVelmora();
  });

  it('calls save_knowledge once and reports no error', async () => {
    shell.reply('save_knowledge', 17);
    expect(await saveRemembered({ ...emptyRememberForm(), title: 'T' }, 'C')).toBeNull();
    expect(shell.callsOf('save_knowledge')).toHaveLength(1);
    expect(shell.callsOf('save_knowledge')[0].entry.title).toBe('T');
  });

  it('shows the backend error and calls nothing for a blank title', async () => {
    shell.fail('save_knowledge', 'Verbindung abgelehnt');
    expect(await saveRemembered({ ...emptyRememberForm(), title: 'T' }, 'C')).toBe('Fehler: Verbindung abgelehnt');
    expect(await saveRemembered(emptyRememberForm(), 'C')).toBe(REMEMBER_REQUIRED);
    expect(shell.callsOf('save_knowledge')).toHaveLength(1);
  });
});

// The panels' table lookup by an outside key: own entries only, so inherited names fall back.
import { describe, expect, it } from 'vitest';
import { tableEntry } from '../../src/panels/display_text';

const ICONS: Record<string, string> = { Read: '📖', Bash: '🖥️', '': '∅' };

describe('tableEntry', () => {
  it.each([
    ['Read', '📖'],
    ['Bash', '🖥️'],
    ['', '∅'],
    ['read', '🔧'],
    ['Unknown', '🔧'],
    ['constructor', '🔧'],
    ['toString', '🔧'],
    ['__proto__', '🔧'],
    ['hasOwnProperty', '🔧'],
  ])('%j gives %j', (key, expected) => {
    expect(tableEntry(ICONS, key, '🔧')).toBe(expected);
  });

  it('falls back for every key on a table without a prototype', () => {
    const bare: Record<string, string> = Object.assign(Object.create(null), { api: 'API' });
    expect([tableEntry(bare, 'api', '?'), tableEntry(bare, 'toString', '?')]).toEqual(['API', '?']);
  });
});

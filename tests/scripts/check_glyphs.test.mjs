// The set-up's glyph check (scripts/check-glyphs.mjs) against real fontconfig: the machine's fonts,
// and a fontconfig limited to DejaVu, the only fonts of a fresh machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const script = join(root, 'scripts/check-glyphs.mjs');

test('the check fails naming each UI symbol without a font, and only symbols of the shipped sources', (t) => {
  const tmp = mkdtempSync(join(tmpdir(), 'velmora-glyphs-'));
  t.after(() => rmSync(tmp, { recursive: true, force: true }));
  const dejavuOnly = join(tmp, 'fonts.conf');
  writeFileSync(
    dejavuOnly,
    `<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>` +
      `<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>${tmp}/cache</cachedir></fontconfig>`,
  );
  const fixture = join(tmp, 'src');
  mkdirSync(join(fixture, 'lib'), { recursive: true });
  writeFileSync(join(fixture, 'Panel.svelte'), '<button title="Ä – …">⧉</button><span>✱ → ➤</span>');
  writeFileSync(join(fixture, 'lib', 'panel.test.ts'), "expect(text).toBe('🟢 ⧇');");

  const cases = [
    { what: "the UI on this machine's fonts", src: undefined, fonts: undefined, status: 0, named: [], notNamed: [] },
    { what: 'the UI on DejaVu alone', src: undefined, fonts: dejavuOnly, status: 1, named: ['⧉', '⧇', '⏹', '🟢', '📁', '💬'], notNamed: ['➤', '✱'] },
    { what: 'letters, punctuation and test files are not checked', src: fixture, fonts: dejavuOnly, status: 1, named: ['⧉'], notNamed: ['Ä', '–', '…', '🟢', '⧇', '➤', '✱', '→'] },
  ];
  for (const c of cases) {
    const env = { ...process.env };
    if (c.fonts) env.FONTCONFIG_FILE = c.fonts;
    const run = spawnSync('node', [script, ...(c.src ? [c.src] : [])], { env, encoding: 'utf8' });
    assert.equal(run.status, c.status, `${c.what}: ${run.stdout}${run.stderr}`);
    const missing = run.stderr
      .split('\n')
      .map((l) => l.match(/^\s+(\S+) U\+[0-9A-F]+ /u)?.[1])
      .filter(Boolean);
    for (const ch of c.named) assert.ok(missing.includes(ch), `${c.what}: ${ch} not named in ${run.stderr}`);
    for (const ch of c.notNamed) assert.ok(!missing.includes(ch), `${c.what}: ${ch} named`);
  }
});

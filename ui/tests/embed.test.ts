// The embedding script: MIME types by extension, and a generated table whose literals hold
// exactly the compressed bytes of every built file.
// @vitest-environment node
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cStringLiteral, generateSource, mimeType } from '../scripts/embed.mjs';

/** Reads the bytes back out of C string literals the way a C++ compiler does. */
function parseCLiterals(text: string): Uint8Array {
  const bytes: number[] = [];
  for (const [, body] of text.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
    for (let i = 0; i < body.length; i++) {
      if (body[i] !== '\\') {
        bytes.push(body.charCodeAt(i));
        continue;
      }
      const octal = /^[0-7]{1,3}/.exec(body.slice(i + 1));
      if (octal) {
        bytes.push(parseInt(octal[0], 8));
        i += octal[0].length;
      } else {
        const simple: Record<string, number> = { '\\': 0x5c, '"': 0x22, '?': 0x3f, "'": 0x27, n: 0x0a, t: 0x09 };
        const c = body[++i];
        if (!(c in simple)) throw new Error(`unexpected escape \\${c}`);
        bytes.push(simple[c]);
      }
    }
  }
  return Uint8Array.from(bytes);
}

describe('mimeType', () => {
  it.each([
    ['/index.html', 'text/html; charset=utf-8'],
    ['/_app/immutable/index-1a2b.js', 'text/javascript'],
    ['/_app/immutable/chunk.mjs', 'text/javascript'],
    ['/_app/immutable/index-3c4d.css', 'text/css'],
    ['/logo.SVG', 'image/svg+xml'],
    ['/icon.png', 'image/png'],
    ['/_app/version.json', 'application/json'],
    ['/fonts/inter.woff2', 'font/woff2'],
    ['/LICENSE', 'application/octet-stream'],
    ['/data.bin', 'application/octet-stream'],
  ])('%s is %s', (path, mime) => {
    expect(mimeType(path)).toBe(mime);
  });
});

describe('cStringLiteral', () => {
  it('round-trips every byte value, also before digits and question marks', () => {
    const tricky = Buffer.from('\x00' + '1' + '\x07' + '7' + '??=' + '"\\' + '\n' + '\x7f' + '8');
    const all = Uint8Array.from({ length: 512 }, (_, i) => i % 256);
    for (const bytes of [tricky, all, new Uint8Array()]) {
      expect(parseCLiterals(cStringLiteral(bytes))).toEqual(Uint8Array.from(bytes));
    }
  });
});

describe('generateSource', () => {
  let dist: string;

  beforeEach(() => {
    dist = mkdtempSync(join(tmpdir(), 'velmora-embed-'));
  });

  afterEach(() => {
    rmSync(dist, { recursive: true, force: true });
  });

  it('keys every file by its URL path and embeds its compressed bytes', () => {
    const files: Record<string, Buffer> = {
      'index.html': Buffer.from('<!doctype html><title>Velmora</title>'),
      '_app/immutable/index-1a2b.js': Buffer.from("export const text = 'Grüße';\n".repeat(50)),
      '_app/immutable/nested/logo.png': Buffer.from(Uint8Array.from({ length: 300 }, (_, i) => (i * 7) % 256)),
      'empty.txt': Buffer.alloc(0),
    };
    for (const [name, content] of Object.entries(files)) {
      mkdirSync(join(dist, name, '..'), { recursive: true });
      writeFileSync(join(dist, name), content);
    }

    const source = generateSource(dist);
    const entries = [...source.matchAll(/\{"([^"]+)", "([^"]+)", (asset_\d+), sizeof \3 - 1, (\d+)\},/g)];
    expect(entries.map((e) => e[1])).toEqual([
      '/_app/immutable/index-1a2b.js',
      '/_app/immutable/nested/logo.png',
      '/empty.txt',
      '/index.html',
    ]);
    for (const [, path, mime, symbol, size] of entries) {
      const original = files[path.slice(1)];
      const literal = new RegExp(`const unsigned char ${symbol}\\[\\] =\\n((?:\\s*".*"\\n?)+);`).exec(source);
      expect(literal, path).not.toBeNull();
      expect(brotliDecompressSync(parseCLiterals(literal![1])), path).toEqual(original);
      expect(Number(size)).toBe(original.length);
      expect(mime).toBe(mimeType(path));
    }
  });

  it('refuses a build without index.html', () => {
    writeFileSync(join(dist, 'app.js'), 'x');
    expect(() => generateSource(dist)).toThrow('kein index.html');
  });
});

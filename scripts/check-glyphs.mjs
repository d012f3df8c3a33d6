#!/usr/bin/env node
// Set-up check: every symbol and emoji the web UI shows (buttons, marks, icons in its texts) must
// have a font on this machine, or it renders as an empty box (the detach button then cannot be
// seen at all). Collects the symbol characters of ui/src (tests excluded), asks fontconfig once
// for the character sets of all installed fonts and fails naming each character without a font.
//
//   node scripts/check-glyphs.mjs [ui-src-dir]
// Honours FONTCONFIG_FILE like every fontconfig client. Exit status 1 when a character is missing.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const srcDir = resolve(process.argv[2] || join(root, 'ui/src'));

// Symbols and pictographs beyond Latin-1; letters, digits and punctuation come with any text font.
const SYMBOL = /[\p{So}\p{Sm}\p{Extended_Pictographic}]/u;

function sourceFiles(dir) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) files.push(...sourceFiles(path));
    else if (/\.(svelte|ts|js|html|css)$/.test(entry.name) && !/\.test\./.test(entry.name)) files.push(path);
  }
  return files;
}

// code point -> first file that uses it
function symbolsOf(files) {
  const found = new Map();
  for (const file of files) {
    for (const ch of readFileSync(file, 'utf8')) {
      const cp = ch.codePointAt(0);
      if (cp > 0xff && SYMBOL.test(ch) && !found.has(cp)) found.set(cp, file);
    }
  }
  return found;
}

// Disjoint sorted [from, to] ranges of every code point some installed font covers.
function coveredRanges() {
  const out = execFileSync('fc-list', ['--format', '%{charset}\n'], { maxBuffer: 64 << 20 }).toString();
  const ranges = [];
  for (const token of out.split(/\s+/)) {
    if (!token) continue;
    const [a, b = a] = token.split('-');
    ranges.push([parseInt(a, 16), parseInt(b, 16)]);
  }
  ranges.sort((x, y) => x[0] - y[0]);
  const merged = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last && r[0] <= last[1] + 1) last[1] = Math.max(last[1], r[1]);
    else merged.push([...r]);
  }
  return merged;
}

function covered(ranges, cp) {
  let lo = 0;
  let hi = ranges.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (cp < ranges[mid][0]) hi = mid - 1;
    else if (cp > ranges[mid][1]) lo = mid + 1;
    else return true;
  }
  return false;
}

const symbols = symbolsOf(sourceFiles(srcDir));
const ranges = coveredRanges();
const missing = [...symbols].filter(([cp]) => !covered(ranges, cp));
if (missing.length) {
  console.error(`❌ ${missing.length} Zeichen der Oberfläche ohne Schrift (werden als leere Kästchen gezeigt):`);
  for (const [cp, file] of missing)
    console.error(`   ${String.fromCodePoint(cp)} U+${cp.toString(16).toUpperCase().padStart(4, '0')} (${relative(root, file)})`);
  console.error('   Schriften installieren: bash scripts/install-deps.sh');
  process.exit(1);
}
console.log(`🔤 Schriften: alle ${symbols.size} Symbolzeichen der Oberfläche vorhanden`);

#!/usr/bin/env node
// The keys of the lint's cache (scripts/lint.sh): for each compiled file of a folder, one hash of
// everything clang-tidy's result on it depends on. That is every compile command of the file (its
// folder, compiler and flags, and the compiler's version), the contents of every file its
// preprocessing reads, the file itself and each header, comments included (a NOLINT or a macro that
// is never used counts), the .clang-tidy files above it, and what the caller adds (the clang-tidy
// version and the arguments it is run with). A header's change thus changes the key of every file
// that includes it.
//
//   node scripts/lint-keys.mjs COMPILE_COMMANDS SOURCE_DIR JOBS SALT
// Prints "KEY FILE" per compiled file below SOURCE_DIR, sorted by file. KEY is "-" where the
// preprocessor fails on the file (it is then always checked). JOBS preprocessors run at once.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const [dbPath, sourceArg, jobsArg, salt = ''] = process.argv.slice(2);
if (!dbPath || !sourceArg) {
  console.error('usage: lint-keys.mjs COMPILE_COMMANDS SOURCE_DIR JOBS SALT');
  process.exit(2);
}
const sourceDir = `${resolve(sourceArg)}/`;
const jobs = Math.max(1, Number.parseInt(jobsArg, 10) || 1);

/** A command line as a POSIX shell splits it (CMake quotes its compile commands for one). */
function splitCommand(line) {
  const words = [];
  let word = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "'") {
      const end = line.indexOf("'", i + 1);
      if (end < 0) throw new Error(`unclosed quote in: ${line}`);
      word = (word ?? '') + line.slice(i + 1, end);
      i = end;
    } else if (c === '"') {
      word ??= '';
      for (i++; i < line.length && line[i] !== '"'; i++) {
        if (line[i] === '\\' && '$`"\\\n'.includes(line[i + 1] ?? '')) i++;
        word += line[i];
      }
      if (i >= line.length) throw new Error(`unclosed quote in: ${line}`);
    } else if (c === '\\') {
      i++;
      if (i < line.length && line[i] !== '\n') word = (word ?? '') + line[i];
    } else if (/\s/.test(c)) {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

/** The compile command turned into one that lists what its preprocessing reads (a make rule on stdout). */
function dependencyCommand(argv) {
  const out = [];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '-o' || a === '-MF' || a === '-MT' || a === '-MQ') i++;
    else if (a === '-c' || a === '-MD' || a === '-MMD') continue;
    else out.push(a);
  }
  return [...out, '-M'];
}

/** The files of a make rule "target: dep dep \\\n dep", resolved against `dir`. */
function ruleFiles(rule, dir) {
  const body = rule.replace(/\\\n/g, ' ');
  const colon = body.search(/:(\s|$)/);
  const files = [];
  for (const m of body.slice(colon + 1).matchAll(/(?:\\.|[^\s\\])+/g)) {
    files.push(resolve(dir, m[0].replace(/\\(.)/g, '$1').replace(/\$\$/g, '$')));
  }
  return files;
}

function memo(fn) {
  const seen = new Map();
  return (k) => {
    if (!seen.has(k)) seen.set(k, fn(k));
    return seen.get(k);
  };
}

const sha = (data) => createHash('sha256').update(data).digest('hex');
const contentHash = memo(async (path) => sha(await readFile(path)));
const compilerVersion = memo(async (compiler) => (await run(compiler, ['--version'])).stdout);
const tidyConfig = memo((dir) => {
  try {
    return sha(readFileSync(join(dir, '.clang-tidy')));
  } catch {
    return null;
  }
});

/** The .clang-tidy files clang-tidy may read for `file`: in its folder and every folder above. */
function tidyConfigs(file) {
  const found = [];
  for (let dir = dirname(file); ; dir = dirname(dir)) {
    const h = tidyConfig(dir);
    if (h) found.push([dir, h]);
    if (dir === dirname(dir)) return found;
  }
}

// At most `jobs` preprocessors at once.
let running = 0;
const queue = [];
async function limited(fn) {
  if (running >= jobs) await new Promise((r) => queue.push(r));
  running++;
  try {
    return await fn();
  } finally {
    running--;
    queue.shift()?.();
  }
}

async function commandPart({ directory, argv }) {
  const deps = argv.length ? dependencyCommand(argv) : [];
  const { stdout } = await limited(() => run(deps[0], deps.slice(1), { cwd: directory, maxBuffer: 64 << 20 }));
  const files = ruleFiles(stdout, directory);
  if (files.length === 0) throw new Error('no files read');
  return [directory, argv, await compilerVersion(argv[0]), await Promise.all(files.map(async (f) => [f, await contentHash(f)]))];
}

// Where the tree is checked out is no part of a key: clang-tidy's verdict on a file does not depend
// on it, and every CI run clones the tree into a folder of its own.
const checkout = dirname(resolve(sourceArg));
const sameWherever = (text) => text.split(checkout).join('<checkout>');

async function key(file, commands) {
  try {
    return sha(sameWherever(JSON.stringify([salt, file, tidyConfigs(file), await Promise.all(commands.map(commandPart))])));
  } catch {
    return '-';
  }
}

const byFile = new Map();
for (const entry of JSON.parse(readFileSync(dbPath, 'utf8'))) {
  const file = resolve(entry.directory, entry.file);
  if (!file.startsWith(sourceDir)) continue;
  const argv = entry.arguments ?? splitCommand(entry.command);
  if (!byFile.has(file)) byFile.set(file, []);
  byFile.get(file).push({ directory: entry.directory, argv });
}
const files = [...byFile.keys()].sort();
const keys = await Promise.all(files.map((f) => key(f, byFile.get(f))));
process.stdout.write(files.map((f, i) => `${keys[i]} ${f}\n`).join(''));

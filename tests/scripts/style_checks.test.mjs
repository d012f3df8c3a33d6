// The style checks of the C++ sources (scripts/check-format.sh, scripts/lint.sh) against small
// trees with the project's .clang-format and .clang-tidy: each names what is wrong and fails, and
// passes what is right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function tree(t, files) {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-style-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  copyFileSync(join(root, '.clang-format'), join(dir, '.clang-format'));
  copyFileSync(join(root, '.clang-tidy'), join(dir, '.clang-tidy'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}

function run(script, args) {
  const r = spawnSync('bash', [join(root, 'scripts', script), ...args], { encoding: 'utf8', timeout: 120_000 });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
}

test('the format check names every file that differs from .clang-format, in each folder given', (t) => {
  const good = 'int twice(int x) { return 2 * x; }\n';
  const dir = tree(t, {
    'a/good.cpp': good,
    'a/spaced.cpp': 'int  twice( int x ){return 2*x;}\n',
    'b/good.hpp': `#pragma once\n${good}`,
    'b/indented.hpp': '#pragma once\nstruct S {\n  int x;\n};\n',
    'b/notes.txt': 'int  not( C++ ){}\n',
  });
  const cases = [
    { what: 'two folders with one differing file each', dirs: ['a', 'b'], status: 1, named: ['a/spaced.cpp', 'b/indented.hpp'], notNamed: ['good.cpp', 'good.hpp', 'notes.txt'] },
    { what: 'a folder of files that match', dirs: ['a/good.cpp', 'b/good.hpp'], status: 0, named: ['2 C++ files match'], notNamed: [] },
  ];
  for (const c of cases) {
    const r = run('check-format.sh', c.dirs.map((d) => join(dir, d)));
    assert.equal(r.status, c.status, `${c.what}: ${r.out}`);
    for (const n of c.named) assert.ok(r.out.includes(n), `${c.what}: ${n} not named in ${r.out}`);
    for (const n of c.notNamed) assert.ok(!r.out.includes(n), `${c.what}: ${n} named in ${r.out}`);
  }
});

test('the lint reports each finding of the source folder once, fails on a file it cannot read, and skips the rest', (t) => {
  const dir = tree(t, {
    // A use after move, in a compiled file.
    'src/moved.cpp': '#include <string>\n#include <utility>\nstd::size_t f(std::string s) {\n    std::string t = std::move(s);\n    return s.size() + t.size();\n}\n',
    // A function defined in a header that two files include: one finding, not two.
    'src/shared.hpp': '#pragma once\nint twice(int x) { return 2 * x; }\n',
    'src/first.cpp': '#include "shared.hpp"\n#include "outside.hpp"\nint one() { return twice(1); }\n',
    'src/second.cpp': '#include "shared.hpp"\nint two() { return twice(2); }\n',
    'src/broken.cpp': 'int broken() { return not_declared; }\n',
    // Outside the source folder: neither its header nor its compiled file is checked.
    'lib/outside.hpp': '#pragma once\nint thrice(int x) { return 3 * x; }\n',
    'lib/skipped.cpp': '#include <string>\n#include <utility>\nstd::size_t g(std::string s) {\n    std::string t = std::move(s);\n    return s.size();\n}\n',
    'clean/ok.cpp': 'int ok() { return 1; }\n',
  });
  const compiled = ['src/moved.cpp', 'src/first.cpp', 'src/second.cpp', 'src/broken.cpp', 'lib/skipped.cpp', 'clean/ok.cpp'];
  mkdirSync(join(dir, 'build'));
  writeFileSync(
    join(dir, 'build', 'compile_commands.json'),
    JSON.stringify(
      compiled.map((f) => ({ directory: dir, command: `c++ -std=c++20 -I${join(dir, 'lib')} -c ${join(dir, f)} -o /dev/null`, file: join(dir, f) })),
      null,
      2,
    ),
  );

  const r = run('lint.sh', [join(dir, 'build'), join(dir, 'src')]);
  assert.equal(r.status, 1, r.out);
  const findings = r.out.split('\n').filter((l) => /^\S+:\d+:\d+: (error|warning): .*\[[^\]]+\]$/u.test(l));
  const named = (file, check) => findings.filter((l) => l.startsWith(join(dir, file)) && l.includes(check));
  assert.equal(named('src/moved.cpp', 'bugprone-use-after-move').length, 1, r.out);
  assert.equal(named('src/shared.hpp', 'misc-definitions-in-headers').length, 1, r.out);
  assert.equal(named('src/broken.cpp', 'clang-diagnostic-error').length, 1, r.out);
  assert.equal(findings.filter((l) => l.includes(join(dir, 'lib'))).length, 0, r.out);
  assert.match(r.out, /3 findings; 4 of 4 files of \S+\/src failed/u);

  const clean = run('lint.sh', [join(dir, 'build'), join(dir, 'clean')]);
  assert.equal(clean.status, 0, clean.out);
  assert.match(clean.out, /1 files of \S+\/clean without findings/u);
});

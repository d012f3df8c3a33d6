// The style checks of the C++ sources (scripts/check-format.sh, scripts/lint.sh) against small
// trees with the project's .clang-format and .clang-tidy: each names what is wrong and fails, and
// passes what is right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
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

function run(script, args, env = {}) {
  const r = spawnSync('bash', [join(root, 'scripts', script), ...args], {
    encoding: 'utf8',
    timeout: 120_000,
    env: { ...process.env, ...env },
  });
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

  // A cache of this tree's own, so no clean result of an earlier run counts.
  const env = { LINT_CACHE: join(dir, 'cache') };
  const r = run('lint.sh', [join(dir, 'build'), join(dir, 'src')], env);
  assert.equal(r.status, 1, r.out);
  const findings = r.out.split('\n').filter((l) => /^\S+:\d+:\d+: (error|warning): .*\[[^\]]+\]$/u.test(l));
  const named = (file, check) => findings.filter((l) => l.startsWith(join(dir, file)) && l.includes(check));
  assert.equal(named('src/moved.cpp', 'bugprone-use-after-move').length, 1, r.out);
  assert.equal(named('src/shared.hpp', 'misc-definitions-in-headers').length, 1, r.out);
  assert.equal(named('src/broken.cpp', 'clang-diagnostic-error').length, 1, r.out);
  assert.equal(findings.filter((l) => l.includes(join(dir, 'lib'))).length, 0, r.out);
  assert.match(r.out, /3 findings; 4 of 4 files of \S+\/src failed/u);

  const clean = run('lint.sh', [join(dir, 'build'), join(dir, 'clean')], env);
  assert.equal(clean.status, 0, clean.out);
  assert.match(clean.out, /1 files of \S+\/clean without findings/u);
});

test('the lint checks again only the files whose result may have changed since they were clean, and never hides a finding', (t) => {
  const original = {
    'src/shared.hpp': '#pragma once\ninline int twice(int x) { return 2 * x; }\n',
    'src/first.cpp': '#include "shared.hpp"\nint one() { return twice(1); }\n',
    'src/moved.cpp':
      '#include <string>\n#include <utility>\nstd::size_t f(std::string s) {\n    std::string t = std::move(s);\n' +
      '    return s.size() + t.size();  // NOLINT(bugprone-use-after-move)\n}\n',
    'src/strict.cpp':
      '#include <string>\n#include <utility>\nstd::size_t g(std::string s) {\n    std::string t = std::move(s);\n' +
      '#ifdef STRICT\n    return s.size();\n#endif\n    return t.size();\n}\n',
  };
  const dir = tree(t, original);
  const tidyConfig = readFileSync(join(dir, '.clang-tidy'), 'utf8');
  const compiled = ['src/first.cpp', 'src/moved.cpp', 'src/strict.cpp'];
  const writeCommands = (extra = {}, root = dir) =>
    writeFileSync(
      join(root, 'build', 'compile_commands.json'),
      JSON.stringify(
        compiled.map((f) => ({
          directory: join(root, 'build'),
          command: `c++ -std=c++20 ${extra[f] ?? ''} -c ${join(root, f)} -o ${f.replace(/\W/g, '_')}.o`,
          file: join(root, f),
        })),
      ),
    );
  mkdirSync(join(dir, 'build'));
  writeCommands();

  // clang-tidy behind a wrapper that notes the file of every check.
  const log = join(dir, 'checked.log');
  const wrapper = join(dir, 'clang-tidy');
  writeFileSync(
    wrapper,
    '#!/bin/sh\nfor a; do last="$a"; done\n[ "$1" = --version ] || echo "$last" >>"$CHECKED_LOG"\n' +
      'if command -v clang-tidy-14 >/dev/null; then exec clang-tidy-14 "$@"; fi\nexec clang-tidy "$@"\n',
    { mode: 0o755 },
  );
  const lint = (root = dir) => {
    rmSync(log, { force: true });
    const r = run('lint.sh', [join(root, 'build'), join(root, 'src')], {
      LINT_CACHE: join(dir, 'cache'),
      CLANG_TIDY: wrapper,
      CHECKED_LOG: log,
    });
    const checked = existsSync(log)
      ? readFileSync(log, 'utf8').trim().split('\n').map((f) => relative(root, f)).sort()
      : [];
    return { ...r, checked };
  };

  const cold = lint();
  assert.equal(cold.status, 0, cold.out);
  assert.deepEqual(cold.checked, compiled, cold.out);
  const warm = lint();
  assert.equal(warm.status, 0, warm.out);
  assert.deepEqual(warm.checked, [], warm.out);
  assert.match(warm.out, /0 checked, 3 unchanged/u);

  const cases = [
    {
      what: 'a header gains a definition',
      change: () => writeFileSync(join(dir, 'src/shared.hpp'), `${original['src/shared.hpp']}int thrice(int x) { return 3 * x; }\n`),
      finding: ['src/shared.hpp', 'misc-definitions-in-headers'],
      checked: ['src/first.cpp'],
    },
    {
      what: 'a NOLINT comment is taken out',
      change: () => writeFileSync(join(dir, 'src/moved.cpp'), original['src/moved.cpp'].replace(/ +\/\/ NOLINT.*/u, '')),
      finding: ['src/moved.cpp', 'bugprone-use-after-move'],
      checked: ['src/moved.cpp'],
    },
    {
      what: 'a compile flag takes in a block',
      change: () => writeCommands({ 'src/strict.cpp': '-DSTRICT' }),
      finding: ['src/strict.cpp', 'bugprone-use-after-move'],
      checked: ['src/strict.cpp'],
    },
    {
      what: '.clang-tidy turns on another check',
      change: () =>
        writeFileSync(
          join(dir, '.clang-tidy'),
          tidyConfig.replace('misc-uniqueptr-reset-release\n', 'misc-uniqueptr-reset-release,\n  modernize-use-trailing-return-type\n'),
        ),
      finding: ['src/first.cpp', 'modernize-use-trailing-return-type'],
      checked: compiled,
    },
  ];
  const restore = () => {
    for (const [name, text] of Object.entries(original)) writeFileSync(join(dir, name), text);
    writeFileSync(join(dir, '.clang-tidy'), tidyConfig);
    writeCommands();
  };
  for (const c of cases) {
    c.change();
    const [file, check] = c.finding;
    const found = (r) => r.out.split('\n').some((l) => l.startsWith(`${join(dir, file)}:`) && l.includes(`[${check}`));
    const changed = lint();
    assert.equal(changed.status, 1, `${c.what}: ${changed.out}`);
    assert.ok(found(changed), `${c.what}: no ${check} in ${file}: ${changed.out}`);
    assert.deepEqual(changed.checked, c.checked, `${c.what}: ${changed.out}`);
    // A finding is not remembered: the next run checks the file again and reports it again.
    const again = lint();
    assert.equal(again.status, 1, `${c.what}, again: ${again.out}`);
    assert.ok(found(again), `${c.what}, again: no ${check} in ${file}: ${again.out}`);
    assert.ok(again.checked.length > 0, `${c.what}, again: ${again.out}`);
    // Back as it was: every file is as it was found clean, and none is checked.
    restore();
    const back = lint();
    assert.equal(back.status, 0, `${c.what}, undone: ${back.out}`);
    assert.deepEqual(back.checked, [], `${c.what}, undone: ${back.out}`);
  }

  // The same tree checked out in another folder (as each CI run clones anew) finds its clean results.
  const moved = `${dir}-anderswo`;
  t.after(() => rmSync(moved, { recursive: true, force: true }));
  cpSync(dir, moved, { recursive: true });
  rmSync(join(moved, 'cache'), { recursive: true, force: true });
  writeCommands({}, moved);
  const elsewhere = lint(moved);
  assert.equal(elsewhere.status, 0, elsewhere.out);
  assert.deepEqual(elsewhere.checked, [], elsewhere.out);
});

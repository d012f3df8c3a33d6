#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the program's own sources (src/, and the src/
# headers they include) as a build compiles them, several files at once; lists the findings and
# fails on any, and on any file clang-tidy cannot read.
#   lint.sh [BUILD_DIR [SOURCE_DIR]]
#     BUILD_DIR   build folder with compile_commands.json (default: $BUILD_DIR or build/test)
#     SOURCE_DIR  the folder whose compiled files and headers are checked (default: src)
#   LINT_JOBS            files checked at once (default: nproc; "half": half of nproc, one at least)
#   CLANG_TIDY           the clang-tidy program (default: clang-tidy-14 where installed, else clang-tidy)
#   LINT_CACHE           the folder of the cache of clean results ("off": none; default:
#                        ${XDG_CACHE_HOME:-~/.cache}/velmora/lint)
# A file found clean is remembered under a key of everything its result depends on (see
# scripts/lint-keys.mjs: its compile commands, the contents of every file its preprocessing reads,
# .clang-tidy, the clang-tidy version); while that key stays the same the file is not checked again.
# Only clean results are kept: a file with findings, or one whose key cannot be made, is checked on
# every run, so the cache never hides a finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-${BUILD_DIR:-$root/build/test}}"
db="$build_dir/compile_commands.json"
source_dir="$(cd "${2:-$root/src}" && pwd)"
[ -f "$db" ] || { echo "❌ $db missing: configure the build first (CMake writes it)"; exit 1; }

# The checks' findings differ between versions; 14 is Debian 12's and the one the tree is kept clean with.
clang_tidy="${CLANG_TIDY:-}"
if [ -z "$clang_tidy" ]; then
  if command -v clang-tidy-14 >/dev/null 2>&1; then clang_tidy=clang-tidy-14; else clang_tidy=clang-tidy; fi
fi
command -v "$clang_tidy" >/dev/null 2>&1 || { echo "❌ $clang_tidy not found (scripts/install-deps.sh installs it)"; exit 1; }
parallel="${LINT_JOBS:-$(nproc)}"
if [ "$parallel" = half ]; then parallel=$((($(nproc) + 1) / 2)); fi

# Findings in headers count only for headers of the source folder (its path taken literally).
header_filter="^$(printf '%s/' "$source_dir" | sed 's/[].[^$*+?(){}|\\]/\\&/g')"
tidy_args=(-p "$build_dir" --quiet --header-filter="$header_filter")

cache="${LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora/lint}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
start=$SECONDS

# Only the program's sources: the tests and the generated files are left out (the CI time is spent
# where a fault reaches users). Each comes with its cache key; without a cache, every key is "-".
# The keys take the preprocessor over every file, on all cores: it is short beside clang-tidy.
without_keys() {  # CMake writes one '"file": "PATH"' line per compiled file.
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" | awk -v d="$source_dir/" 'index($0, d) == 1' | sort -u |
    sed 's/^/- /'
}
if [ "$cache" = off ]; then
  without_keys >"$logs/keys"
else
  salt="$("$clang_tidy" --version | tr '\n' ' ')${tidy_args[*]}"
  if ! node "$root/scripts/lint-keys.mjs" "$db" "$source_dir" "$(nproc)" "$salt" >"$logs/keys"; then
    echo "⚠️ no cache keys (scripts/lint-keys.mjs failed): every file is checked"
    without_keys >"$logs/keys"
  fi
fi
files=() keys=()
while read -r key file; do
  files+=("$file")
  keys+=("$key")
done <"$logs/keys"
if ((${#files[@]} == 0)); then
  echo "❌ no file of $source_dir in $db"
  exit 1
fi

# A clean result is an empty entry named by its key; the entries are touched when used, and those
# unused for 30 days are removed at the end.
check_file() {  # FILE INDEX KEY: a log per file, and a .failed mark when clang-tidy reports or fails
  if "$clang_tidy" "${tidy_args[@]}" "$1" >"$logs/$2.log" 2>&1; then
    if [ "$3" != - ]; then
      local e="$cache/${3:0:2}/$3"
      mkdir -p "${e%/*}" && : >"$e.$$.$2" && mv -f "$e.$$.$2" "$e" || true
    fi
  else
    echo "$1" >"$logs/$2.failed"
  fi
}

checked=0
used=()
for i in "${!files[@]}"; do
  k="${keys[$i]}"
  if [ "$k" != - ] && [ -f "$cache/${k:0:2}/$k" ]; then
    used+=("$cache/${k:0:2}/$k")
    continue
  fi
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  check_file "${files[$i]}" "$i" "${keys[$i]}" &
  checked=$((checked + 1))
done
wait
if ((${#used[@]})); then touch "${used[@]}" 2>/dev/null || true; fi
if [ "$cache" != off ] && [ -d "$cache" ]; then
  find "$cache" -type f -mtime +30 -delete 2>/dev/null || true
fi

shopt -s nullglob
failed=("$logs"/*.failed)
checked_note="$checked checked, $((${#files[@]} - checked)) unchanged since found clean"
if ((${#failed[@]} == 0)); then
  echo "✅ clang-tidy: ${#files[@]} files of $source_dir without findings ($checked_note; $((SECONDS - start)) s, $parallel at once)"
  exit 0
fi

# A header's finding shows once for every file that includes it: each finding is listed once, then
# the full output of the files that failed without one (a file clang-tidy could not compile).
findings="$(cat "$logs"/*.log | grep -E '^[^ :]+:[0-9]+:[0-9]+: (error|warning): .*\[[^]]+\]$' | sort -u || true)"
if [ -n "$findings" ]; then
  printf '%s\n' "$findings"
  echo
fi
for mark in "${failed[@]}"; do
  log="${mark%.failed}.log"
  if ! grep -qE '^[^ :]+:[0-9]+:[0-9]+: (error|warning): .*\[[^]]+\]$' "$log"; then
    echo "── $(cat "$mark")"
    cat "$log"
  fi
done
count="$(printf '%s' "$findings" | grep -c . || true)"
echo "❌ clang-tidy: $count findings; ${#failed[@]} of ${#files[@]} files of $source_dir failed ($checked_note; $((SECONDS - start)) s)"
echo "Check one file with: $clang_tidy -p $build_dir FILE"
exit 1

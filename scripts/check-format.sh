#!/usr/bin/env bash
# Checks that every C++ file of src/, tests/, bench/ and fuzz/ (or of the folders given) matches
# .clang-format; names the files that do not and fails. `clang-format -i FILE...` mends them.
#   check-format.sh [DIR...]
#   CLANG_FORMAT  the clang-format program (default: clang-format-14 where installed, else clang-format)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The layout differs between clang-format versions; 14 is Debian 12's and the one the tree is kept in.
clang_format="${CLANG_FORMAT:-}"
if [ -z "$clang_format" ]; then
  if command -v clang-format-14 >/dev/null 2>&1; then clang_format=clang-format-14; else clang_format=clang-format; fi
fi
command -v "$clang_format" >/dev/null 2>&1 || { echo "❌ $clang_format not found (scripts/install-deps.sh installs it)"; exit 1; }

dirs=("$@")
((${#dirs[@]})) || dirs=(src tests bench fuzz)
mapfile -d '' files < <(find "${dirs[@]}" -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
if ((${#files[@]} == 0)); then
  echo "❌ no C++ files found under ${dirs[*]}"
  exit 1
fi

# One run over all files: --dry-run --Werror reports every differing line as "FILE:LINE:COL: error"
# and goes on with the next file.
out="$("$clang_format" --dry-run --Werror "${files[@]}" 2>&1)" && rc=0 || rc=$?
mapfile -t bad < <(printf '%s\n' "$out" | grep -oE '^[^:]+:[0-9]+:[0-9]+: error' | cut -d: -f1 | sort -u)
if ((rc != 0 && ${#bad[@]} == 0)); then
  # Failed without naming a file (unreadable .clang-format, crash): show what it said.
  printf '%s\n' "$out"
  echo "❌ $clang_format failed (exit $rc)"
  exit 1
fi
if ((${#bad[@]})); then
  echo "❌ ${#bad[@]} of ${#files[@]} C++ files do not match .clang-format:"
  printf '  %s\n' "${bad[@]}"
  echo "Mend them with: $clang_format -i ${bad[*]}"
  exit 1
fi
echo "✅ ${#files[@]} C++ files match .clang-format"

#!/usr/bin/env bash
# Shared set-up of the run and test commands: installs what is missing (Debian packages, the UI's npm
# packages from its lock file) and configures + builds the program in BUILD_DIR.
#   BUILD_DIR      build folder (default: build/release)
#   CMAKE_ARGS     extra arguments for cmake's configure step
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/release}"

bash "$root/scripts/install-deps.sh"

if [ -f "$root/ui/package-lock.json" ] && { [ ! -d "$root/ui/node_modules" ] || [ "$root/ui/package-lock.json" -nt "$root/ui/node_modules/.package-lock.json" ]; }; then
  echo "📦 npm ci (ui)"
  (cd "$root/ui" && npm ci --no-audit --no-fund)
fi

jobs="$(nproc)"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"

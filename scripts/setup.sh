#!/usr/bin/env bash
# Shared set-up of the run, test and bench commands: installs what is missing (Debian packages,
# the UI's npm packages from its lock file), checks that every symbol of the UI has a font, then
# configures and builds in BUILD_DIR.
#   BUILD_DIR      build folder (default: build/release)
#   CMAKE_ARGS     extra arguments for cmake's configure step
#   BUILD_TARGETS  what to build (blank-separated; default: everything the configuration enables)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/release}"

bash "$root/scripts/install-deps.sh"

if [ -f "$root/ui/package-lock.json" ] && { [ ! -d "$root/ui/node_modules" ] || [ "$root/ui/package-lock.json" -nt "$root/ui/node_modules/.package-lock.json" ]; }; then
  echo "📦 npm ci (ui)"
  (cd "$root/ui" && npm ci --no-audit --no-fund)
fi

node "$root/scripts/check-glyphs.mjs"

jobs="$(nproc)"
# Where ccache is installed it keeps compiled objects between builds and between checkouts (paths
# below the checkout are hashed relative to it).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# shellcheck disable=SC2086
cmake -S "$root" -B "$build_dir" -G Ninja "${launcher[@]}" ${CMAKE_ARGS:-}
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"

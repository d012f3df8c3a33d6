#!/usr/bin/env bash
# Runs the benchmarks (never part of the test run): the C++ ones built from bench/*.cpp and the
# Node ones in bench/*.mjs that drive the real program and the bare baseline window
# (bench/baseline/) under Xvfb. Sets up and builds the program and every benchmark it runs first;
# a benchmark that is missing after the build is an error. The knowledge benchmark runs against a
# private MariaDB server.
#   bash scripts/bench.sh [name ...]   only these (file names without extension, e.g. startup)
#   BUILD_DIR   build folder (default: build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build/release}"
for w in "$@"; do
  if [ ! -f "$root/bench/$w.cpp" ] && [ ! -f "$root/bench/$w.mjs" ]; then
    echo "❌ Kein Benchmark namens $w in bench/" >&2
    exit 2
  fi
done

export CMAKE_ARGS="${CMAKE_ARGS:-} -DVELMORA_BUILD_BENCH=ON"
export BUILD_TARGETS="velmora_benchmarks"
bash "$root/scripts/setup.sh"

export VELMORA_BIN="$BUILD_DIR/velmora"
export VELMORA_BASELINE_BIN="$BUILD_DIR/bench/baseline_window"
selected() {
  local name="$1"
  shift
  [ "$#" -eq 0 ] && return 0
  for w in "$@"; do [ "$w" = "$name" ] && return 0; done
  return 1
}

status=0
for src in "$root"/bench/*.cpp; do
  name="$(basename "$src" .cpp)"
  selected "$name" "$@" || continue
  b="$BUILD_DIR/bench/bench_$name"
  if [ ! -x "$b" ]; then
    echo "❌ $b fehlt nach dem Bauen" >&2
    exit 1
  fi
  echo "▶ bench_$name"
  case "$name" in
    knowledge_*) bash "$root/tests/knowledge/run-with-mariadb.sh" "$b" || status=1 ;;
    *) "$b" || status=1 ;;
  esac
done
for m in "$root"/bench/*.mjs; do
  name="$(basename "$m" .mjs)"
  selected "$name" "$@" || continue
  echo "▶ $name"
  node "$m" || status=1
done
exit "$status"

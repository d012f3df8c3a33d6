#!/usr/bin/env bash
# Runs the benchmarks (never part of the test run): the C++ ones built from bench/*.cpp and the
# Node ones in bench/*.mjs that drive the real program under Xvfb. Needs a build with the UI, e.g.
# the one scripts/run.sh makes. The knowledge benchmark runs against a private MariaDB server.
#   BUILD_DIR   build folder (default: build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build/release}"
export VELMORA_BIN="$build_dir/velmora"

for b in "$build_dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "▶ $(basename "$b")"
  case "$(basename "$b")" in
    bench_knowledge_*) bash "$root/tests/knowledge/run-with-mariadb.sh" "$b" ;;
    *) "$b" ;;
  esac
done
for m in "$root"/bench/*.mjs; do
  echo "▶ $(basename "$m")"
  node "$m"
done

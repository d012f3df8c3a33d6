#!/usr/bin/env bash
# Builds the bridge line fuzz target with clang-14 (libFuzzer + AddressSanitizer + UBSan), separately
# from the main build, and runs it for a bounded time (FUZZ_SECONDS, default 60). Fails on a crash,
# a leak or undefined behaviour. Usage: scripts/run-fuzz.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-${BUILD_DIR:-$root/build}/fuzz}"
seconds="${FUZZ_SECONDS:-60}"
cxx="${FUZZ_CXX:-clang++-14}"
mkdir -p "$out/corpus"

"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root/fuzz/bridge_line_fuzz.cpp" "$root/src/bridge/protocol.cpp" "$root/src/bridge/json_tree.cpp" \
  "$root/src/core/json_reader.cpp" "$root/src/core/json_record_reader.cpp" "$root/src/core/utf8.cpp" "$root/src/core/args.cpp" \
  -o "$out/fuzz_bridge_line"

# New inputs go to the build's corpus; the checked-in seeds stay untouched.
cp -n "$root/fuzz/corpus/bridge_line/"* "$out/corpus/" 2>/dev/null || true
cd "$out"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./fuzz_bridge_line -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 corpus

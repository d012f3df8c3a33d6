#!/usr/bin/env bash
# Installs what is missing, builds with the tests, and runs every suite (C++ units, the UI's vitest,
# the end-to-end suites under Xvfb, the fuzz run) through ctest; ends with ctest's summary line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build/test}"
# The end-to-end suites compare the build stamp, so the test build pins it.
# -O1 without debug info keeps the build short on small CI machines.
export CMAKE_ARGS="${CMAKE_ARGS:-} -DVELMORA_BUILD_VERSION=20260427-1558 -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1"
bash "$root/scripts/setup.sh"

# Unicode tests also run with the process in a Turkish locale.
if ! locale -a 2>/dev/null | grep -qi '^tr_TR\.utf-\?8$'; then
  localedef -i tr_TR -f UTF-8 tr_TR.UTF-8 || echo "⚠️ localedef tr_TR.UTF-8 fehlgeschlagen"
fi

jobs="$(nproc)"
cd "$BUILD_DIR"
ctest --output-on-failure --timeout 600 -j "$jobs"

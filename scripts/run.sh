#!/usr/bin/env bash
# Installs what is missing, builds the program with its UI (no tests, no benchmarks) and starts
# Velmora. Without a DISPLAY it starts under Xvfb so the program also runs on a headless machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$root/build/release}"
export BUILD_TARGETS="velmora"
bash "$root/scripts/setup.sh"

bin="$BUILD_DIR/velmora"
if [ -n "${DISPLAY:-}" ]; then
  exec "$bin"
fi
echo "🖥️  Kein DISPLAY gesetzt: starte unter Xvfb"
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$bin"

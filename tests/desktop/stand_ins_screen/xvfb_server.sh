#!/bin/sh
# Stand-in for Xvfb, linked as "Xvfb" into a test's PATH: writes its arguments, one per line, to
# $SCREEN_STAND_IN_DIR/xvfb.args, then sleeps under the same process id until it is signalled.
for arg in "$@"; do printf '%s\n' "$arg"; done >"$SCREEN_STAND_IN_DIR/xvfb.args.tmp"
# Renamed into place so a reader never sees half the list.
/bin/mv "$SCREEN_STAND_IN_DIR/xvfb.args.tmp" "$SCREEN_STAND_IN_DIR/xvfb.args"
exec /bin/sleep 60

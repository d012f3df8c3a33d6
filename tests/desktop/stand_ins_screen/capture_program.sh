#!/bin/sh
# Stand-in for a screenshot or capture program (spectacle, scrot, gnome-screenshot, import, ffmpeg),
# linked under that program's name into a test's PATH. Uses shell built-ins only, so PATH may hold
# nothing but the stand-ins.
#
# Appends one line to $SCREEN_STAND_IN_DIR/calls.log: its name, each argument in brackets and the
# DISPLAY it saw. Then acts as the word in $SCREEN_STAND_IN_DIR/<name>.mode says:
#   png     writes "\211PNG\r\n\032\n from <name>" to the argument ending in .png, exits 0
#   empty   creates an empty file there, exits 0
#   nofile  writes nothing, exits 0
#   dir     makes a directory there (a file that cannot be read), exits 0
#   fail    writes "<name>: kaputt" and an invalid UTF-8 byte to stderr, exits 1
#   partial writes the start of a PNG to the argument ending in .png, then exits 1
#   killed  ends itself with SIGKILL
name=${0##*/}
out=
for arg in "$@"; do
    case "$arg" in *.png) out=$arg ;; esac
done

{
    printf '%s' "$name"
    for arg in "$@"; do printf ' [%s]' "$arg"; done
    printf ' DISPLAY=%s\n' "${DISPLAY-}"
} >>"$SCREEN_STAND_IN_DIR/calls.log"

mode=png
[ -f "$SCREEN_STAND_IN_DIR/$name.mode" ] && read -r mode <"$SCREEN_STAND_IN_DIR/$name.mode"

case "$mode" in
    png) printf '\211PNG\r\n\032\n from %s' "$name" >"$out" ;;
    empty) : >"$out" ;;
    nofile) ;;
    dir) /bin/mkdir "$out" ;;
    fail)
        printf '%s: kaputt \377\n' "$name" >&2
        exit 1
        ;;
    partial)
        printf '\211PNG' >"$out"
        exit 1
        ;;
    killed) kill -KILL $$ ;;
esac
exit 0

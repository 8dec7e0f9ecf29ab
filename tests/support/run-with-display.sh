#!/usr/bin/env bash
# Runs one test under a virtual X display of its own. Tests that activate
# windows would otherwise take the keyboard focus from each other when ctest
# runs them in parallel on one display.
set -u

if ! command -v Xvfb >/dev/null; then
    exec "$@"   # no Xvfb: run on whatever display there is
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/display"
# -displayfd makes Xvfb choose a free display itself and report it when ready.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
if ! read -r -t 30 number <"$tmp/display"; then
    echo "run-with-display: Xvfb did not start:" >&2
    cat "$tmp/xvfb.log" >&2
    kill "$xvfb" 2>/dev/null
    exit 1
fi

DISPLAY=":$number" "$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc

#!/usr/bin/env bash
# Runs one test under a virtual X display of its own. Tests that activate
# windows would otherwise take the keyboard focus from each other when ctest
# runs them in parallel on one display.
#
# TRV_TEST_WINDOW_MANAGER=openbox also starts that window manager on the display
# and waits until it manages it: for tests of what a window manager that
# activates new windows (as Windows does) does to the library's windows.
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

wm=""
if [ -n "${TRV_TEST_WINDOW_MANAGER:-}" ]; then
    if [ "$TRV_TEST_WINDOW_MANAGER" != openbox ] || ! command -v openbox >/dev/null; then
        echo "run-with-display: window manager '$TRV_TEST_WINDOW_MANAGER' asked for but not available (scripts/install-deps.sh installs openbox)" >&2
        kill "$xvfb" 2>/dev/null
        exit 1
    fi
    # --startup runs once openbox manages the screen: the sign that it is ready.
    DISPLAY=":$number" openbox --sm-disable --startup "touch $tmp/wm-ready" >"$tmp/wm.log" 2>&1 &
    wm=$!
    for _ in $(seq 1 300); do
        [ -e "$tmp/wm-ready" ] && break
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -e "$tmp/wm-ready" ]; then
        echo "run-with-display: openbox did not start:" >&2
        cat "$tmp/wm.log" >&2
        kill "$wm" "$xvfb" 2>/dev/null
        exit 1
    fi
fi

DISPLAY=":$number" "$@"
rc=$?
[ -z "$wm" ] || { kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; }
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $rc

#!/usr/bin/env bash
# Installs what is missing, builds the library and the demo host, and runs the
# demo against its own servers on 127.0.0.1. Arguments go to the demo program:
#   scripts/demo.sh                      the interactive demo
#   scripts/demo.sh --tour DIR           the guided tour, screenshots into DIR
#   scripts/demo.sh --preview FILE ...   forwards to trv-policy: check FILE, or show FILE with --file
# Without a display the demo runs under a virtual one (xvfb-run); given no arguments there,
# it runs the tour into build/demo-tour (TRV_DEMO_TOUR_DIR) instead of an interactive
# demo nobody could see, and exits with the tour's verdict.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
source "$root/scripts/env.sh"

# Paths given to the demo stay relative to the caller's folder: the script does not change it.
build=${TRV_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV_BUILD_DEMO=ON >/dev/null

# The author's preview is trv-policy's, the library's own verdicts.
if [ "${1:-}" = "--preview" ] && [ $# -ge 2 ]; then
    shift
    cmake --build "$build" --parallel "$(trv_jobs)" --target trv-policy
    target=$1
    shift
    case " $* " in
    *" --file "*) exec "$build/trv-policy" show "$target" "$@" ;;
    *) exec "$build/trv-policy" check "$target" "$@" ;;
    esac
fi
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_demo

demo="$build/demo/trv_demo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if [ $# -eq 0 ]; then
        tour=${TRV_DEMO_TOUR_DIR:-$build/demo-tour}
        echo "demo: no display; running the guided tour under xvfb-run instead"
        rc=0
        xvfb-run -a -s "-screen 0 1920x1080x24" "$demo" --tour "$tour" || rc=$?
        echo "demo: the tour's screenshots are in $tour"
        [ "$rc" -eq 0 ] && echo "demo: tour passed" || echo "demo: tour FAILED (exit $rc)"
        exit "$rc"
    fi
    echo "demo: no display; running under xvfb-run"
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$demo" "$@"
fi
exec "$demo" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds the library and the demo host, and runs the
# demo against its own servers on 127.0.0.1. Arguments go to the demo program:
#   scripts/demo.sh                      the interactive demo
#   scripts/demo.sh --tour DIR           the guided tour, screenshots into DIR
#   scripts/demo.sh --preview FILE       the author's preview of a policy or an inbox
# Without a display the demo runs under a virtual one (xvfb-run).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
source "$root/scripts/env.sh"

# Paths given to the demo stay relative to the caller's folder: the script does not change it.
build=${TRV_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV_BUILD_DEMO=ON >/dev/null
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_demo

demo="$build/demo/trv_demo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display; running under xvfb-run (invisible: try --tour DIR for screenshots)"
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$demo" "$@"
fi
exec "$demo" "$@"

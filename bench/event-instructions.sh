#!/usr/bin/env bash
# Counts the instructions (valgrind's callgrind) that the application spends on one
# ignored event, from QCoreApplication's dispatch to the receiver, with the tracker and
# with an empty application filter in its place. The timed figures of the same events
# are tens of nanoseconds and swing with the machine's load; the count does not.
# Run scripts/bench.sh once first (it builds the program; TRV_BENCH_BUILD_DIR for another).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${TRV_BENCH_BUILD_DIR:-build-bench}/bench/trv_bench
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 2; }
[ -x "$bench" ] || { echo "build the benchmark first: scripts/bench.sh" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

per_event() { # event mode -> instructions per dispatched event
    local out="$tmp/cg.$1.$2"
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='QCoreApplication::notifyInternal2*' "$bench" --benchmark_filter="tracking/$1/$2/" \
        --results-md="$tmp/ignored.md" >/dev/null 2>&1
    # Total collected over the number of dispatches (calls of QApplication::notify).
    python3 bench/callgrind-per-call.py "$out" "QApplication::notify(QObject*, QEvent*)"
}

for event in plain_event mouse_move; do
    empty=$(per_event "$event" empty_filter)
    for mode in tracker tracker_keys; do
        count=$(per_event "$event" "$mode")
        printf '%-11s %-12s instructions per event: %s, over %s with an empty filter: ratio %s\n' \
            "$event" "$mode" "$count" "$empty" "$(awk -v a="$count" -v b="$empty" 'BEGIN { printf "%.3f", a / b }')"
    done
done

#!/usr/bin/env bash
# Counts the instructions (valgrind's callgrind) of destroying one watched
# widget with 1,000 and with 20,000 widgets watched. Unlike the timed figure,
# the count does not move with the machine's load or its caches, so it shows
# whether the tracker's bookkeeping itself grows with the number of widgets.
# Run scripts/bench.sh once first (it builds the program).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${TRV_BENCH_BUILD_DIR:-build-bench}/bench/trv_bench
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 2; }
[ -x "$bench" ] || { echo "build the benchmark first: scripts/bench.sh" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

per_widget() { # mode size -> instructions per destroyed widget
    local out="$tmp/cg.$1.$2"
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='*destroyWidget*' "$bench" --benchmark_filter="destruction/$1/$2/" \
        --results-md="$tmp/ignored.md" >/dev/null 2>&1
    # Total collected over the number of top-level widget destructor calls.
    python3 bench/callgrind-per-call.py "$out" "QPushButton::~QPushButton()"
}

for mode in tracker untracked; do
    small=$(per_widget "$mode" 1000)
    large=$(per_widget "$mode" 20000)
    printf '%-9s instructions per destroyed widget: %s with 1,000 watched, %s with 20,000: ratio %s\n' \
        "$mode" "$small" "$large" "$(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.3f", a / b }')"
done

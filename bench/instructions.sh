#!/usr/bin/env bash
# Counts instructions (valgrind's callgrind) where the timed figures are too small or too
# noisy to say anything on a shared machine; the counts do not move with its load or caches.
#   bench/instructions.sh events        one ignored event, from the application's dispatch to
#                                       the receiver, with the tracker and with an empty
#                                       application filter in its place
#   bench/instructions.sh destruction   destroying one watched widget with 1,000 and with
#                                       20,000 watched: whether the bookkeeping grows
#   bench/instructions.sh clicks        one unmatched click on a tracked button (press, release,
#                                       clicked) with 0 and 10,000 policies loaded, without the
#                                       key-tail filter, and with no library
#   bench/instructions.sh counting      one counting click (a policy names the button, its match
#                                       count never reached) with 100, 1,000 and 4,000 counter
#                                       entries, over an unmatched click; and the write of the
#                                       steps that the counter store's bound makes
#   bench/instructions.sh               all four
# Run scripts/bench.sh once first (it builds the program; TRV_BENCH_BUILD_DIR for another).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${TRV_BENCH_BUILD_DIR:-build-bench}/bench/trv_bench
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 2; }
[ -x "$bench" ] || { echo "build the benchmark first: scripts/bench.sh" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# per_call COLLECT FILTER FUNCTION: the instructions collected within COLLECT while the
# benchmarks of FILTER run, over the number of calls of FUNCTION among them.
per_call() {
    local out="$tmp/cg"
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect="$1" "$bench" --benchmark_filter="$2" --results-md="$tmp/ignored.md" >/dev/null 2>&1
    python3 bench/callgrind-per-call.py "$out" "$3"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

events() {
    local event mode empty count
    for event in plain_event mouse_move; do
        empty=$(per_call 'QCoreApplication::notifyInternal2*' "tracking/$event/empty_filter/" \
            'QApplication::notify(QObject*, QEvent*)')
        for mode in tracker tracker_keys; do
            count=$(per_call 'QCoreApplication::notifyInternal2*' "tracking/$event/$mode/" \
                'QApplication::notify(QObject*, QEvent*)')
            printf '%-11s %-12s instructions per event: %s, over %s with an empty filter: ratio %s\n' \
                "$event" "$mode" "$count" "$empty" "$(ratio "$count" "$empty")"
        done
    done
}

destruction() {
    local mode small large
    for mode in tracker untracked; do
        small=$(per_call '*destroyWidget*' "destruction/$mode/1000/" 'QPushButton::~QPushButton()')
        large=$(per_call '*destroyWidget*' "destruction/$mode/20000/" 'QPushButton::~QPushButton()')
        printf '%-9s instructions per destroyed widget: %s with 1,000 watched, %s with 20,000: ratio %s\n' \
            "$mode" "$small" "$large" "$(ratio "$large" "$small")"
    done
}

clicks() {
    local plain mode count
    plain=$(per_call '*clickOnce*' 'click/plain' '(anonymous namespace)::clickOnce(QWidget*)')
    printf '%-14s instructions per click: %s\n' plain "$plain"
    for mode in tracker/0 tracker/10000 unfiltered/10000; do
        count=$(per_call '*clickOnce*' "click/$mode/" '(anonymous namespace)::clickOnce(QWidget*)')
        printf '%-16s instructions per click: %s, %+d over no library: ratio %s\n' \
            "$mode" "$count" "$((count - plain))" "$(ratio "$count" "$plain")"
    done
}

counting() {
    local unmatched n count small
    unmatched=$(per_call '*clickOnce*' 'click/tracker/1000/' '(anonymous namespace)::clickOnce(QWidget*)')
    printf '%-16s instructions per click: %s\n' tracker/1000 "$unmatched"
    for n in 100 1000 4000; do
        count=$(per_call '*clickOnce*' "click/counting/$n/" '(anonymous namespace)::clickOnce(QWidget*)')
        [ "$n" = 100 ] && small=$count
        printf '%-16s instructions per click: %s, over an unmatched click with 1,000: ratio %s, over 100 entries: ratio %s\n' \
            "counting/$n" "$count" "$(ratio "$count" "$unmatched")" "$(ratio "$count" "$small")"
    done
    for n in 100 1000 4000; do
        count=$(per_call '*flushOnce*' "counters/flush/$n/" '(anonymous namespace)::flushOnce(TRVOperationMessageService*)')
        printf '%-16s instructions per write of the steps: %s\n' "flush/$n" "$count"
    done
}

case "${1:-all}" in
events) events ;;
destruction) destruction ;;
clicks) clicks ;;
counting) counting ;;
all) events; destruction; clicks; counting ;;
*) echo "usage: bench/instructions.sh [events|destruction|clicks|counting]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Builds the benchmark program (Release) in its own build folder and runs it
# under a virtual display; the figures also go to bench/RESULTS.md.
# Extra arguments go to the program (for example --benchmark_filter=tracking).
#   TRV_QT_MAJOR=6    against Qt 6 (in build-bench-qt6/; figures not written to bench/RESULTS.md)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev
source scripts/env.sh

major=${TRV_QT_MAJOR:-5}
build=${TRV_BENCH_BUILD_DIR:-build-bench}
[ "$major" = 6 ] && build=${TRV_BENCH_BUILD_DIR:-build-bench-qt6}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_QT_MAJOR="$major" \
    -DTRV_BUILD_BENCH=ON -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_bench

results=bench/RESULTS.md
[ $# -eq 0 ] || results="$build/RESULTS.md" # a partial run does not replace the committed table
[ "$major" = 5 ] || results="$build/RESULTS.md" # the committed table is the Qt 5 one
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/trv_bench" --results-md="$results" "$@"

#!/usr/bin/env bash
# Builds the benchmark program (Release) in its own build folder and runs it
# under a virtual display; the figures also go to bench/RESULTS.md.
# Extra arguments go to the program (for example --benchmark_filter=tracking).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev
source scripts/env.sh

build=${TRV_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTRV_BUILD_BENCH=ON -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_bench

results=bench/RESULTS.md
[ $# -eq 0 ] || results="$build/RESULTS.md" # a partial run does not replace the committed table
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/trv_bench" --results-md="$results" "$@"

#!/usr/bin/env bash
# Builds the benchmark program (Release) in its own build folder and runs it
# under a virtual display; the figures also go to bench/RESULTS.md, and the
# scaling charts (gnuplot) to bench/scaling-*.png with their data in bench/scaling.tsv.
# Extra arguments go to the program (for example --benchmark_filter=tracking);
# such a partial run writes into the build folder instead.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev gnuplot-nox
source scripts/env.sh

build=${TRV_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTRV_BUILD_BENCH=ON -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_bench

out=bench
[ $# -eq 0 ] || { out="$build/results"; mkdir -p "$out"; } # a partial run does not replace the committed ones
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/trv_bench" \
    --results-md="$out/RESULTS.md" --curves="$out/scaling.tsv" "$@" || status=$?
gnuplot -e "data='$out/scaling.tsv'; out='$out/'" bench/scaling.gp
exit $status

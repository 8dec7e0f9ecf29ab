#!/usr/bin/env bash
# Builds the benchmark program (Release) in its own build folder and runs it
# under a virtual display; the figures also go to bench/RESULTS.md, and the
# scaling charts (gnuplot) to bench/scaling-*.png with their data in bench/scaling.tsv.
# Extra arguments go to the program (for example --benchmark_filter=tracking);
# such a partial run writes into the build folder instead.
#   TRV_QT_MAJOR=6    against Qt 6 (in build-bench-qt6/, figures into its results/ folder)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev gnuplot-nox
source scripts/env.sh

major=${TRV_QT_MAJOR:-5}
build=${TRV_BENCH_BUILD_DIR:-build-bench}
[ "$major" = 6 ] && build=${TRV_BENCH_BUILD_DIR:-build-bench-qt6}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRV_QT_MAJOR="$major" \
    -DTRV_BUILD_BENCH=ON -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_bench

out=bench
# A partial run, or one against Qt 6, does not replace the committed ones (those of Qt 5).
if [ $# -gt 0 ] || [ "$major" != 5 ]; then
    out="$build/results"
    mkdir -p "$out"
fi
status=0
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/trv_bench" \
    --results-md="$out/RESULTS.md" --curves="$out/scaling.tsv" "$@" || status=$?
gnuplot -e "data='$out/scaling.tsv'; out='$out/'" bench/scaling.gp
exit $status

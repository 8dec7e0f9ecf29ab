#!/usr/bin/env bash
# Installs what is missing, builds the library with its tests, and runs them all
# under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/env.sh

build=${TRV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV_BUILD_TESTS=ON
cmake --build "$build" --parallel "$(trv_jobs)"

echo "== tests"
# Each test starts an X display of its own (tests/support/run-with-display.sh).
ctest --test-dir "$build" --output-on-failure --parallel "$(trv_jobs)" --timeout 600 "$@"

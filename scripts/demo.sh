#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the demo host.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
source scripts/env.sh

build=${TRV_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(trv_jobs)" --target trv_testhost TRVOperationMessage
"$build/tests/trv_testhost" "$build/libTRVOperationMessage.so" entry context:demo load track wait:500 "$@"

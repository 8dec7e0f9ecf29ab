#!/usr/bin/env bash
# Builds the artwork generator and redraws the popups' PNGs into popups/resources/.
# With --screenshots it also builds the library and grabs the popups into docs/screenshots/
# under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

gen_build=${TRV_ARTWORK_BUILD_DIR:-build-artwork}
cmake -S popups/resources/generator -B "$gen_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$gen_build" --parallel "$(trv_jobs)"
QT_QPA_PLATFORM=offscreen "$gen_build/trv_popup_artwork" popups/resources

if [ "${1:-}" = "--screenshots" ]; then
    build=${TRV_BUILD_DIR:-build}
    cmake -S . -B "$build" -G Ninja -DTRV_BUILD_TESTS=ON
    cmake --build "$build" --parallel "$(trv_jobs)" --target trv_popup_screenshots
    mkdir -p docs/screenshots
    xvfb-run -a -s "-screen 0 1920x1080x24" \
        "$build/tests/popups/bin/trv_popup_screenshots/trv_popup_screenshots" docs/screenshots
fi

#!/usr/bin/env bash
# Installs what is missing, builds the library with its tests against Qt 5 and against
# Qt 6, and runs them all, each under a virtual display of its own; the Qt 6 tree also
# runs the tests that compare the two builds (stores written by one and read by the
# other, the requests of both). Then builds the suite once more (Qt 5) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer, runs it there, and runs every
# fuzz target of that build for a bounded time over its corpus.
#
#   TRV_QT_MAJORS="5 6"     the Qt majors to build and test (default both)
#   TRV_SANITIZE_STAGES=0   skip the sanitizer and fuzz stages (quick local runs)
#   TRV_FUZZ_SECONDS=N      time per fuzz target (default 25)
#   TRV_WINDOWS_STAGE=0     skip the Windows build under Wine (run only when its Qt is cached)
#   TRV_PACKAGE_STAGE=0|1   skip or run scripts/package.sh on a fresh clone (scripts/check-packages.sh)
#   TRV_DOCS_STAGE=0|1      skip or run the API reference build (scripts/docs.sh)
#                           (both run by default unless ctest arguments make this a filtered run)
#   extra arguments         go to the ctest run of each major
set -euo pipefail
cd "$(dirname "$0")/.."

export TRV_QT_MAJORS=${TRV_QT_MAJORS:-5 6}
scripts/install-deps.sh
source scripts/env.sh

t_start=$SECONDS
# Line tables are all a failing test's backtrace needs; full debug info makes every compile and
# link of the suite a fifth slower.
lean_debug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
build5=${TRV_BUILD_DIR:-build}
build6=${TRV_QT6_BUILD_DIR:-build-qt6}
builds=()
failed=()
times=()
for major in $TRV_QT_MAJORS; do
    t0=$SECONDS
    if [ "$major" = 5 ]; then
        build=$build5
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_debug[@]}" -DTRV_BUILD_TESTS=ON \
            -DTRV_QT_MAJOR=5
    else
        build=$build6
        # With the Qt 5 tree beside it, the Qt 6 tree also gets the tests across the two builds.
        other=()
        [ -f "$build5/CMakeCache.txt" ] && other=(-DTRV_OTHER_BUILD_DIR="$(cd "$build5" && pwd)")
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_debug[@]}" -DTRV_BUILD_TESTS=ON \
            -DTRV_QT_MAJOR=6 \
            "${other[@]}"
    fi
    cmake --build "$build" --parallel "$(trv_jobs)"
    times+=("Qt $major build $((SECONDS - t0))s")

    echo "== tests, Qt $major ($build)"
    t0=$SECONDS
    # Each test starts an X display of its own (tests/support/run-with-display.sh).
    ctest --test-dir "$build" --output-on-failure --parallel "$(trv_jobs)" --timeout 600 "$@" \
        2>&1 | tee "$build/ctest.log" || failed+=("tests (Qt $major)")
    times+=("Qt $major tests $((SECONDS - t0))s")
    builds+=("$build")
done

# A run without ctest arguments is CI's whole run; a filtered one is a quick loop.
full_run=$([ $# -eq 0 ] && echo 1 || echo 0)

# scripts/package.sh as a fresh clone runs it, the packages installed into a scratch root.
if [ "${TRV_PACKAGE_STAGE:-$full_run}" != "0" ]; then
    echo "== packages from a fresh clone (scripts/check-packages.sh)"
    t0=$SECONDS
    scripts/check-packages.sh || failed+=("packages from a fresh clone")
    times+=("packages $((SECONDS - t0))s")
fi

# The API reference with the guides: a Doxygen warning (a broken link, an undocumented
# declaration) fails it.
if [ "${TRV_DOCS_STAGE:-$full_run}" != "0" ]; then
    echo "== API reference (scripts/docs.sh)"
    t0=$SECONDS
    scripts/docs.sh || failed+=("API reference")
    times+=("docs $((SECONDS - t0))s")
fi

summary_of() { grep -E 'tests passed|tests failed out of|Total Test time|The following tests|^[[:space:]]+[0-9]+ - ' "$1" || true; }
summary_tests() {
    for build in "${builds[@]}"; do
        echo "-- tests ($build)"
        summary_of "$build/ctest.log"
    done
}

# The Windows build and its tests under Wine, when the Qt for Windows has been prepared
# (scripts/windows.sh qt): building that Qt is more than a CI run can spend. TRV_WINDOWS_STAGE=0 skips it.
win=${TRV_WINDOWS_BUILD:-build-windows}
t_windows=0
windows_stage=""
if [ "${TRV_WINDOWS_STAGE:-1}" = "0" ]; then
    windows_stage="windows: skipped (TRV_WINDOWS_STAGE=0)"
elif scripts/windows.sh present >/dev/null; then
    echo "== windows: MinGW-w64 build, tests under wine64 ($win)"
    t0=$SECONDS
    rm -f "$win/ctest.log"
    TRV_WINDOWS_BUILD="$win" scripts/windows.sh build || failed+=("windows")
    t_windows=$((SECONDS - t0))
    windows_stage="windows ($win)"
else
    windows_stage="windows: skipped, $(scripts/windows.sh present || true)"
    echo "$windows_stage"
fi
windows_summary() {
    echo "-- $windows_stage"
    [ -f "$win/ctest.log" ] && [ "$t_windows" -gt 0 ] && summary_of "$win/ctest.log"
    return 0
}

if [ "${TRV_SANITIZE_STAGES:-1}" = "0" ]; then
    echo "== summary"
    printf '%s, ' "${times[@]}"
    printf 'windows %ss, total %ss\n' "$t_windows" "$((SECONDS - t_start))"
    windows_summary
    summary_tests
    [ ${#failed[@]} -eq 0 ] || { echo "FAILED: ${failed[*]}"; exit 1; }
    exit 0
fi

# One clang build serves both the sanitizer test run and the fuzz targets: every
# object carries the fuzzer's coverage hooks, which the sanitizer runtime answers
# with no-ops outside a fuzz target. It is built against Qt 5, the major every
# shipped host uses; the code under test is the same for both majors. It leaves the web part
# out: the tests that start Chromium do not run under the sanitizers, and a library built
# without QtWebEngine is tested there instead of never.
san=${TRV_SANITIZE_BUILD_DIR:-build-sanitize}
# clang and its sanitizer and libFuzzer runtimes (nothing is installed when present).
TRV_QT_MAJORS=5 scripts/install-deps.sh clang-14 libclang-rt-14-dev
echo "== sanitizer build ($san)"
t0=$SECONDS
CC=clang-14 CXX=clang++-14 cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lean_debug[@]}" \
    -DTRV_QT_MAJOR=5 -DTRV_BUILD_TESTS=ON -DTRV_BUILD_DEMO=OFF -DTRV_BUILD_FUZZERS=ON -DTRV_WITH_WEBENGINE=OFF \
    -DTRV_SANITIZE=address,undefined,fuzzer-no-link
cmake --build "$san" --parallel "$(trv_jobs)"
t_san_build=$((SECONDS - t0))

# Leaks: Qt, fontconfig and Chromium keep caches and plugin objects until exit
# on purpose, and the library keeps its configuration and tracker for the whole
# process, so a leak report at exit is noise; use-after-free, overflows and UB
# stay fatal.
export ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Left out under the sanitizers: the tests that start Chromium (label webengine:
# the web popup and everything that opens it), and the package and demo tests
# (labels package, demo), which build or run programs outside this build.
san_exclude_labels=${TRV_SANITIZE_EXCLUDE_LABELS:-'webengine|package|demo'}
san_exclude=${TRV_SANITIZE_EXCLUDE:-'tst_webpopup|tst_installed_package|tst_debian_packages|tst_demo'}

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer (leaving out labels $san_exclude_labels, tests $san_exclude)"
t0=$SECONDS
ctest --test-dir "$san" --output-on-failure --parallel "$(trv_jobs)" --timeout 900 \
    -LE "$san_exclude_labels" -E "$san_exclude" \
    2>&1 | tee "$san/ctest.log" || failed+=("sanitizer tests")
t_san_tests=$((SECONDS - t0))

echo "== fuzzing"
t0=$SECONDS
fuzz_seconds=${TRV_FUZZ_SECONDS:-25}
fuzz_out="$san/fuzz-run"
rm -rf "$fuzz_out"
mkdir -p "$fuzz_out"
fuzz_results=()
pids=()
names=()
for target in "$san"/tests/fuzz/bin/*/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    starts="tests/fuzz/corpus/${name#fuzz_}"
    mkdir -p "$fuzz_out/$name/corpus" "$fuzz_out/$name/artifacts"
    # New inputs go to the build folder; the committed corpus is only read.
    # Leak checking stays off here too: Qt and fontconfig fill their caches on
    # first use inside an input, which libFuzzer would report as that input's leak.
    QT_QPA_PLATFORM=offscreen \
        "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$fuzz_out/$name/artifacts/" "$fuzz_out/$name/corpus" "$starts" \
        >"$fuzz_out/$name/log" 2>&1 &
    pids+=($!)
    names+=("$name")
done
for i in "${!pids[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$fuzz_out/$name/log" | grep -Eo '[0-9]+$' || echo '?')
        fuzz_results+=("$name: ok, $runs inputs")
    else
        fuzz_results+=("$name: FAILED, see $fuzz_out/$name/log; keep the input from $fuzz_out/$name/artifacts/ in tests/fuzz/regressions/${name#fuzz_}/")
        failed+=("$name")
        tail -n 40 "$fuzz_out/$name/log"
    fi
done
[ ${#names[@]} -gt 0 ] || { fuzz_results+=("no fuzz targets were built"); failed+=("fuzz build"); }
t_fuzz=$((SECONDS - t0))

echo "== summary"
printf 'times: '
printf '%s, ' "${times[@]}"
printf 'windows %ss, sanitizer build %ss, sanitizer tests %ss, fuzzing %ss, total %ss\n' \
    "$t_windows" "$t_san_build" "$t_san_tests" "$t_fuzz" "$((SECONDS - t_start))"
printf 'fuzz %s\n' "${fuzz_results[@]}"
windows_summary
echo "-- sanitizer tests ($san)"
summary_of "$san/ctest.log"
summary_tests
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi

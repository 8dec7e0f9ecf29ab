#!/usr/bin/env bash
# Checks the sources against .clang-format and the library's sources against
# .clang-tidy. Exits non-zero on any finding. Changes no file.
#   scripts/lint.sh            both
#   scripts/lint.sh format     only clang-format
#   scripts/lint.sh tidy       only clang-tidy
#   scripts/lint.sh paths      only the check that every tracked path checks out on Windows
#   scripts/lint.sh connects   only the check of the library's connect and emit style
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
case "$what" in all | format | tidy | paths | connects) ;; *) echo "usage: $0 [all|format|tidy|paths|connects]" >&2; exit 2 ;; esac

source scripts/env.sh

build=${TRV_BUILD_DIR:-build}
status=0

# Tracked and new (not ignored) files; generated code lives in the build folder.
sources() {
    git ls-files --cached --others --exclude-standard -- "$@" | while read -r f; do
        [ -f "$f" ] && printf '%s\n' "$f"
    done
}

if [ "$what" = all ] || [ "$what" = paths ]; then
    echo "== paths"
    scripts/check-paths.sh || status=1
    if [ "$what" = paths ]; then
        [ $status -eq 0 ] && echo "lint: clean"
        exit $status
    fi
fi

if [ "$what" = all ] || [ "$what" = connects ]; then
    echo "== connects"
    # The library's own code emits with Q_EMIT, and connects by name (SIGNAL/SLOT) only with a
    # comment just above that says why the function-pointer form cannot serve.
    mapfile -t files < <(sources 'common/*.cpp' 'common/*.h' 'service/*.cpp' 'service/*.h' 'push/*.cpp' 'push/*.h' \
        'tracking/*.cpp' 'tracking/*.h' 'popups/*.cpp' 'popups/*.h' 'web/*.cpp' 'web/*.h')
    if [ ${#files[@]} -gt 0 ] && ! awk '
        FNR == 1 { prev = "" }
        /^[[:space:]]*\/\// { prev = $0; next }
        /(^|[^_[:alnum:]])emit[[:space:]]/ { printf "%s:%d: emit: use Q_EMIT\n", FILENAME, FNR; bad = 1 }
        /(SIGNAL|SLOT)\(/ && prev !~ /^[[:space:]]*\/\// && prev !~ /(SIGNAL|SLOT)\(/ {
            printf "%s:%d: connect by name without a comment saying why\n", FILENAME, FNR; bad = 1
        }
        { prev = $0 }
        END { exit bad }' "${files[@]}"; then
        status=1
    fi
    if [ "$what" = connects ]; then
        [ $status -eq 0 ] && echo "lint: clean"
        exit $status
    fi
fi

if [ "$what" = all ] || [ "$what" = format ]; then
    scripts/install-deps.sh clang-format
fi
if [ "$what" = all ] || [ "$what" = tidy ]; then
    scripts/install-deps.sh clang-tidy
fi

if [ "$what" = all ] || [ "$what" = format ]; then
    echo "== clang-format ($(clang-format --version | sed 's/.*version \([0-9.]*\).*/\1/'))"
    mapfile -t files < <(sources '*.h' '*.cpp')
    if ! clang-format --dry-run --Werror "${files[@]}"; then
        status=1
    fi
fi

if [ "$what" = all ] || [ "$what" = tidy ]; then
    echo "== clang-tidy ($(clang-tidy --version | sed -n 's/.*version \([0-9.]*\).*/\1/p'))"
    # The compile commands of the build, and the moc output the sources include.
    cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    cmake --build "$build" --target TRVOperationMessageCommon_autogen TRVOperationMessageTracking_autogen \
        TRVOperationMessagePopups_autogen TRVOperationMessagePush_autogen TRVOperationMessageService_autogen \
        TRVOperationMessageWeb_autogen TRVOperationMessageWebModule_autogen >/dev/null
    mapfile -t files < <(sources 'common/*.cpp' 'service/*.cpp' 'push/*.cpp' 'tracking/*.cpp' 'popups/*.cpp' 'web/*.cpp')
    if [ ${#files[@]} -gt 0 ]; then
        # clang-tidy's own tallies ("N warnings generated.") go; diagnostics and errors stay.
        set +e
        printf '%s\n' "${files[@]}" \
            | xargs -P "$(trv_jobs)" -n 1 clang-tidy -p "$build" --quiet 2>&1 \
            | grep -vE '^([0-9]+ warnings?( and [0-9]+ errors?)? generated\.|Suppressed [0-9]+ warnings|Use -header-filter)'
        [ "${PIPESTATUS[1]}" -eq 0 ] || status=1
        set -e
    fi
fi

if [ $status -ne 0 ]; then
    echo "lint: findings above" >&2
else
    echo "lint: clean"
fi
exit $status

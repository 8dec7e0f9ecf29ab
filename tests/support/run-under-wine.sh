#!/usr/bin/env bash
# Runs one Windows test program under wine64 in a wine prefix of its own, so that tests
# running side by side share no wine server, desktop or AppData folder.
#
#   run-under-wine.sh WINE_DIR PROGRAM [ARG...]
#
# WINE_DIR is prepared by scripts/windows.sh: prefix/ (a booted template prefix, copied
# per run with hard links), env (WINEPATH and the code page settings) and locale/.
set -u

wine_dir="$1"
shift
[ -f "$wine_dir/env" ] || { echo "run-under-wine: $wine_dir is not prepared (run scripts/windows.sh)" >&2; exit 1; }
# shellcheck source=/dev/null
. "$wine_dir/env"

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix"
cleanup() {
    "$WINESERVER" -k 2>/dev/null
    "$WINESERVER" -w 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
# Hard links keep a copy cheap; whatever wine rewrites in place is copied for real.
cp -al "$wine_dir/prefix" "$WINEPREFIX"
for file in "$wine_dir"/prefix/*.reg "$wine_dir"/prefix/drive_c/windows/*.ini; do
    [ -f "$file" ] && cp --remove-destination "$file" "$WINEPREFIX/${file#"$wine_dir"/prefix/}"
done

# Without a window manager on the test display (run-with-display.sh starts one only when
# TRV_TEST_WINDOW_MANAGER asks), Wine must not hand its windows to one: hiding a managed window
# waits two seconds for a window manager to withdraw it, on every window a test closes.
if [ -z "${TRV_TEST_WINDOW_MANAGER:-}" ]; then
    printf '\n[Software\\\\Wine\\\\X11 Driver] 1700000000\n"Managed"="N"\n' >> "$WINEPREFIX/user.reg"
fi

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-windows}"
# Wine keeps the machine's QT_* variables from Windows programs; WINEQT_* ones reach them as QT_*.
for name in $(compgen -e); do
    case "$name" in QT_*) export "WINE$name=${!name}" ;; esac
done
LC_ALL="$TRV_WINE_LOCALE" "$WINE64" "$@"

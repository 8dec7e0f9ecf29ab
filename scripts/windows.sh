#!/usr/bin/env bash
# Builds the library as a Windows DLL with MinGW-w64 and runs its tests under Wine.
#
# Qt for Windows is cross-built once from Debian's own qtbase source and kept outside the clone
# (TRV_WINDOWS_QT, default ${XDG_CACHE_HOME:-~/.cache}/trv-windows-qt/<Qt version>), so later runs
# reuse it. The machine's package sources stay as they are: the source comes through a private apt
# state under the cache folder.
#
#   scripts/windows.sh          prepare Qt if missing, build, run the tests under Wine
#   scripts/windows.sh qt       only prepare the cached Qt
#   scripts/windows.sh build    build and test; fail at once when the cached Qt is missing
#
# TRV_JOBS caps the parallel jobs (default 3); TRV_WINDOWS_BUILD is the build folder
# (default build-windows in the clone).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${TRV_JOBS:-3}"
qt_version=5.15.8
qt_source_package=qtbase-opensource-src
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/trv-windows-qt"
qt_prefix="${TRV_WINDOWS_QT:-$cache_root/$qt_version}"
build="${TRV_WINDOWS_BUILD:-$here/build-windows}"
triple=x86_64-w64-mingw32
mode="${1:-all}"

log() { echo "windows: $*"; }

install_tools() {
    "$here/scripts/install-deps.sh" \
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
        wine64 xvfb xauth dpkg-dev locales cmake ninja-build
}

# The posix thread model gives std::thread and std::mutex; the plain triple names may point to the
# win32 model, and the machine's alternatives are not ours to change, so a private folder of links
# picks the compilers.
toolchain_links() {
    local dir="$1"
    mkdir -p "$dir"
    ln -sfn "/usr/bin/$triple-gcc-posix" "$dir/$triple-gcc"
    ln -sfn "/usr/bin/$triple-g++-posix" "$dir/$triple-g++"
    local tool
    for tool in ar ranlib strip objcopy objdump windres nm ld dlltool; do
        ln -sfn "/usr/bin/$triple-$tool" "$dir/$triple-$tool"
    done
}

fetch_qt_source() {
    local work="$1"
    local apt="$work/apt"
    mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/state/lists/partial" \
        "$apt/cache/archives/partial" "$work/src"
    local suite
    : > "$apt/etc/sources.list"
    for suite in bookworm bookworm-updates; do
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
            >> "$apt/etc/sources.list"
    done
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main" \
        >> "$apt/etc/sources.list"
    local opts=(
        -o "Dir::Etc::SourceList=$apt/etc/sources.list"
        -o "Dir::Etc::SourceParts=$apt/etc/sources.list.d"
        -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
        -o "Dir::State=$apt/state"
        -o "Dir::Cache=$apt/cache"
        -o "APT::Sandbox::User=root"
    )
    log "fetching the $qt_source_package source through a private apt state"
    apt-get "${opts[@]}" -qq update
    (cd "$work/src" && apt-get "${opts[@]}" -qq source "$qt_source_package=$(source_version "${opts[@]}")")
}

# The source version matching the Qt the machine runs, so the Windows build carries the same fixes.
source_version() {
    apt-cache "$@" showsrc "$qt_source_package" | awk '/^Version:/ { print $2 }' \
        | grep "^$qt_version" | sort -V | tail -n1
}

build_qt() {
    if [ -f "$qt_prefix/.trv-complete" ]; then
        log "cached Qt $qt_version for Windows: $qt_prefix"
        return 0
    fi
    install_tools
    local work="$qt_prefix.work"
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"
    fetch_qt_source "$work"
    local src
    src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n1)"
    [ -n "$src" ] || { echo "windows: no unpacked qtbase source under $work/src" >&2; exit 1; }
    toolchain_links "$qt_prefix/toolchain"

    local started=$SECONDS
    mkdir -p "$work/build"
    log "configuring Qt $qt_version for $triple in $work/build"
    (cd "$work/build" && PATH="$qt_prefix/toolchain:$PATH" "$src/configure" \
        -prefix "$qt_prefix" \
        -release -shared -opensource -confirm-license \
        -xplatform win32-g++ -device-option "CROSS_COMPILE=$triple-" \
        -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-openssl -no-sql-sqlite -no-sql-odbc -no-feature-sql \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -no-freetype \
        -no-feature-concurrent -no-feature-vulkan \
        -no-direct2d -no-feature-tabletevent \
        -silent) > "$work/configure.log" 2>&1 \
        || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    log "building Qt with $jobs jobs (log: $work/build.log)"
    (cd "$work/build" && PATH="$qt_prefix/toolchain:$PATH" make -j"$jobs" > "$work/build.log" 2>&1) \
        || { tail -n 40 "$work/build.log" >&2; exit 1; }
    (cd "$work/build" && PATH="$qt_prefix/toolchain:$PATH" make install > "$work/install.log" 2>&1) \
        || { tail -n 40 "$work/install.log" >&2; exit 1; }
    local took=$((SECONDS - started))
    echo "$took" > "$qt_prefix/.trv-build-seconds"
    touch "$qt_prefix/.trv-complete"
    rm -rf "$work"
    log "Qt $qt_version for Windows built in $((took / 60)) min $((took % 60)) s: $qt_prefix"
}

# A template wine prefix, booted once per build tree; each test copies it (tests/support/run-under-wine.sh).
prepare_wine() {
    local dir="$build/wine"
    local wine64=/usr/lib/wine/wine64
    mkdir -p "$dir"
    # A private compiled locale gives Wine the Chinese (GBK, code page 936) system locale without
    # touching the machine's locales.
    if [ ! -d "$dir/locale/zh_CN.GBK" ]; then
        mkdir -p "$dir/locale"
        localedef -i zh_CN -f GBK "$dir/locale/zh_CN.GBK"
    fi
    local runtime
    runtime="$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
    cat > "$dir/env" <<ENV
export WINE64=$wine64
export WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:$qt_prefix/bin;Z:$runtime;Z:/usr/$triple/lib"
export LOCPATH="$dir/locale"
export LC_ALL=zh_CN.GBK
ENV
    if [ ! -f "$dir/prefix/system.reg" ]; then
        log "booting the template wine prefix in $dir/prefix"
        rm -rf "$dir/prefix"
        (
            # shellcheck source=/dev/null
            . "$dir/env"
            export WINEPREFIX="$dir/prefix"
            "$wine64" wineboot -i > "$dir/wineboot.log" 2>&1
            "$WINESERVER" -w
        )
        # The user's folders must not lead out of the prefix into the machine's home.
        local link
        for link in "$dir"/prefix/drive_c/users/*/*; do
            if [ -L "$link" ]; then
                rm "$link"
                mkdir "$link"
            fi
        done
    fi
}

build_windows() {
    if [ ! -f "$qt_prefix/.trv-complete" ]; then
        echo "windows: no Qt for Windows in $qt_prefix (run scripts/windows.sh qt first)" >&2
        exit 1
    fi
    install_tools
    prepare_wine
    # cpp-httplib is one header; the machine's include folder itself must not reach the cross compiler.
    mkdir -p "$build/httplib"
    cp /usr/include/httplib.h "$build/httplib/httplib.h"

    log "configuring in $build"
    cmake -S "$here" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DTRV_WINDOWS_QT="$qt_prefix" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$build/install" \
        -DTRV_WITH_WEBENGINE=OFF -DTRV_BUILD_DEMO=OFF \
        -DTRV_HTTPLIB_INCLUDE_DIR="$build/httplib" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$here/tests/support/run-under-wine.sh;$build/wine" \
        > "$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
    log "building with $jobs jobs"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" > /dev/null
    local file
    for file in bin/TRVOperationMessage.dll lib/libTRVOperationMessage.dll.a \
                lib/cmake/TRVOperationMessage/TRVOperationMessageConfig.cmake; do
        [ -f "$build/install/$file" ] || { echo "windows: $file was not installed" >&2; exit 1; }
    done
    log "running the tests under wine64 ($jobs at a time)"
    (cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

case "$mode" in
    qt) build_qt ;;
    build) build_windows ;;
    all) build_qt; build_windows ;;
    *) echo "usage: $0 [qt|build]" >&2; exit 2 ;;
esac

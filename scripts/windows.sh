#!/usr/bin/env bash
# Builds the library as a Windows DLL with MinGW-w64 and runs its tests under Wine.
#
# Qt for Windows is cross-built once from Debian's own qtbase source and kept outside the clone
# (TRV_WINDOWS_QT, default ${XDG_CACHE_HOME:-~/.cache}/trv-windows-qt/<Qt version>), so later runs
# reuse it. The machine's package sources stay as they are: the source comes through a private apt
# state under the cache folder. OpenSSL for Windows is built the same way from Debian's own source
# and kept beside that Qt (<Qt prefix>-openssl); Qt links it, for https.
#
#   scripts/windows.sh          prepare Qt if missing, build, run the tests under Wine
#   scripts/windows.sh qt       only prepare the cached Qt
#   scripts/windows.sh build    build and test; fail at once when the cached Qt is missing
#   scripts/windows.sh deploy DIR  what a host ships beside its executable, assembled in DIR
#   scripts/windows.sh package  the ZIP (CPack) of that set with headers, import library, CMake package
#   scripts/windows.sh present  exit 0 when the cached Qt is there; otherwise say so in one line
#
# TRV_JOBS caps the parallel jobs; TRV_WINDOWS_BUILD is the build folder (default
# build-windows in the clone).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=env.sh
source "$here/scripts/env.sh"
jobs="$(trv_jobs)"
qt_version=5.15.8
qt_source_package=qtbase-opensource-src
# OpenSSL from Debian's own source of the series the machine runs; Qt links it (-openssl-linked),
# so its DLLs show in Qt5Network.dll's imports and the deploy step finds them like any other.
openssl_series=3.0
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/trv-windows-qt"
qt_prefix="${TRV_WINDOWS_QT:-$cache_root/$qt_version}"
openssl_prefix="$qt_prefix-openssl"
build="$(realpath -m "${TRV_WINDOWS_BUILD:-$here/build-windows}")"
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

# apt-get options for a private apt state under WORK whose only sources are the archive's deb-src
# entries; the machine's own package sources and lists stay as they are.
apt_opts=()
private_apt() {
    local apt="$1/apt"
    mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/state/lists/partial" \
        "$apt/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main"
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main"
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
    } > "$apt/etc/sources.list"
    apt_opts=(
        -o "Dir::Etc::SourceList=$apt/etc/sources.list"
        -o "Dir::Etc::SourceParts=$apt/etc/sources.list.d"
        -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
        -o "Dir::State=$apt/state"
        -o "Dir::Cache=$apt/cache"
        -o "APT::Sandbox::User=root"
    )
    apt-get "${apt_opts[@]}" -qq update
}

# fetch_source PACKAGE VERSION-PREFIX DEST: the newest source of PACKAGE whose version starts with
# VERSION-PREFIX, checked against the archive's signed index and unpacked into DEST.
fetch_source() {
    local package="$1" prefix="$2" dest="$3" version
    version="$(apt-cache "${apt_opts[@]}" showsrc "$package" \
        | awk -v p="$prefix" '/^Version:/ && index($2, p) == 1 { print $2 }' | sort -V | tail -n1)"
    [ -n "$version" ] || { echo "windows: no source of $package $prefix in the archive" >&2; exit 1; }
    log "fetching the $package $version source"
    mkdir -p "$dest"
    (cd "$dest" && apt-get "${apt_opts[@]}" -qq source "$package=$version")
}

# Debian's cpp-httplib header only declares the library (its code is in a Linux shared library);
# the tests of the Windows build compile the whole header from the same version's source.
fetch_httplib() {
    local dest="$qt_prefix/httplib"
    [ -f "$dest/httplib.h" ] && return 0
    local work="$qt_prefix.httplib-work" version
    rm -rf "$work"
    private_apt "$work"
    version="$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)"
    fetch_source cpp-httplib "${version%%-*}" "$work/src"
    mkdir -p "$dest"
    cp "$(find "$work/src" -mindepth 2 -maxdepth 2 -name httplib.h | head -n1)" "$dest/httplib.h"
    rm -rf "$work"
}

# OpenSSL for MinGW, cached beside Qt with its own marker so a rebuilt Qt reuses it.
build_openssl() {
    if [ -f "$openssl_prefix/.trv-complete" ]; then
        log "cached OpenSSL for Windows: $openssl_prefix"
        return 0
    fi
    local work="$openssl_prefix.work" src
    rm -rf "$work" "$openssl_prefix"
    mkdir -p "$work"
    private_apt "$work"
    fetch_source openssl "$openssl_series" "$work/src"
    src="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n1)"
    [ -n "$src" ] || { echo "windows: no unpacked openssl source under $work/src" >&2; exit 1; }
    toolchain_links "$work/toolchain"
    local started=$SECONDS
    # The compiled-in folders (configuration, engines, providers) are read at run time on the
    # user's machine: they must name folders only an administrator can write, never this
    # machine's paths, which on Windows would land under C:\ where any account may create them.
    # Configure takes a drive-letter path for relative, so the configuration folder is named
    # below the prefix: C:/Program Files/OpenSSL/ssl.
    log "configuring OpenSSL for $triple (log: $work/build.log)"
    (cd "$src" && PATH="$work/toolchain:$PATH" ./Configure mingw64 \
        --cross-compile-prefix="$triple-" \
        --prefix="C:/Program Files/OpenSSL" --openssldir=ssl \
        --libdir=lib shared no-tests no-unit-test no-legacy \
        > "$work/build.log" 2>&1 \
        && PATH="$work/toolchain:$PATH" make -j"$jobs" build_libs >> "$work/build.log" 2>&1) \
        || { tail -n 40 "$work/build.log" >&2; exit 1; }
    # Only what Qt and the shipping set use: the two DLLs, their import libraries and the headers.
    mkdir -p "$openssl_prefix/bin" "$openssl_prefix/lib" "$openssl_prefix/include"
    cp "$src"/libcrypto-3-x64.dll "$src"/libssl-3-x64.dll "$openssl_prefix/bin/"
    cp "$src"/libcrypto.dll.a "$src"/libssl.dll.a "$openssl_prefix/lib/"
    cp -r "$src/include/openssl" "$openssl_prefix/include/"
    cp "$src"/LICENSE.txt "$openssl_prefix/" 2>/dev/null || cp "$src"/LICENSE "$openssl_prefix/"
    basename "$src" > "$openssl_prefix/.trv-version"
    echo $((SECONDS - started)) > "$openssl_prefix/.trv-build-seconds"
    touch "$openssl_prefix/.trv-complete"
    rm -rf "$work"
    log "OpenSSL for Windows built in $((SECONDS - started)) s: $openssl_prefix"
}

# The marker names the OpenSSL Qt was linked with; a Qt cached before that counts as missing.
qt_ready() {
    [ -f "$qt_prefix/.trv-complete" ] && grep -q '^openssl ' "$qt_prefix/.trv-complete" \
        && [ -f "$openssl_prefix/.trv-complete" ]
}

build_qt() {
    if qt_ready; then
        log "cached Qt $qt_version for Windows: $qt_prefix"
        return 0
    fi
    install_tools
    build_openssl
    local work="$qt_prefix.work"
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"
    private_apt "$work"
    # The source of the Qt the machine runs, so the Windows build carries the same fixes.
    fetch_source "$qt_source_package" "$qt_version" "$work/src"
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
        -no-opengl -no-dbus -no-icu -no-sql-sqlite -no-sql-odbc -no-feature-sql \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -no-freetype \
        -no-feature-concurrent -no-feature-vulkan \
        -no-direct2d -no-feature-tabletevent \
        -openssl-linked \
        OPENSSL_INCDIR="$openssl_prefix/include" OPENSSL_LIBDIR="$openssl_prefix/lib" \
        OPENSSL_LIBS="-lssl -lcrypto -lws2_32 -lcrypt32 -luser32 -ladvapi32" \
        -silent) > "$work/configure.log" 2>&1 \
        || { tail -n 40 "$work/configure.log" >&2; exit 1; }
    log "building Qt with $jobs jobs (log: $work/build.log)"
    (cd "$work/build" && PATH="$qt_prefix/toolchain:$PATH" make -j"$jobs" > "$work/build.log" 2>&1) \
        || { tail -n 40 "$work/build.log" >&2; exit 1; }
    (cd "$work/build" && PATH="$qt_prefix/toolchain:$PATH" make install > "$work/install.log" 2>&1) \
        || { tail -n 40 "$work/install.log" >&2; exit 1; }
    local took=$((SECONDS - started))
    echo "$took" > "$qt_prefix/.trv-build-seconds"
    echo "openssl $(cat "$openssl_prefix/.trv-version")" > "$qt_prefix/.trv-complete"
    rm -rf "$work"
    fetch_httplib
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
export WINEPATH="Z:$qt_prefix/bin;Z:$openssl_prefix/bin;Z:$runtime;Z:/usr/$triple/lib"
export LOCPATH="$dir/locale"
export TRV_WINE_LOCALE=zh_CN.GBK
export TRV_TEST_CODE_PAGE=936
# Without a console Qt would send test output and messages to the debugger channel.
export QT_FORCE_STDERR_LOGGING=1
ENV
    if [ ! -f "$dir/prefix/system.reg" ]; then
        log "booting the template wine prefix in $dir/prefix"
        rm -rf "$dir/prefix"
        (
            # shellcheck source=/dev/null
            . "$dir/env"
            export WINEPREFIX="$dir/prefix"
            "$wine64" wineboot -i > "$dir/wineboot.log" 2>&1
            # A crash prints its backtrace and ends the test instead of waiting in a dialog.
            "$wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
                >> "$dir/wineboot.log" 2>&1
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

project_version() {
    sed -n 's/^project(TRVOperationMessage VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt"
}

build_windows() {
    if ! qt_ready; then
        echo "windows: no Qt for Windows in $qt_prefix (run scripts/windows.sh qt first)" >&2
        exit 1
    fi
    install_tools
    prepare_wine
    fetch_httplib

    log "configuring in $build"
    cmake -S "$here" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DTRV_WINDOWS_QT="$qt_prefix" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_INSTALL_PREFIX="$build/install" \
        -UTRV_WITH_WEBENGINE -DTRV_BUILD_DEMO=OFF \
        -DTRV_HTTPLIB_INCLUDE_DIR="$qt_prefix/httplib" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$here/tests/support/run-under-wine.sh;$build/wine" \
        -DTRV_TEST_DEPLOY_SET="$build-release/deploy" \
        -DTRV_TEST_WINDOWS_ZIP="$build-release/packages/TRVOperationMessage-$(project_version)-win64.zip" \
        > "$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
    # Configured with the defaults: without QtWebEngine for MinGW the web module is left out.
    grep -q "QtWebEngine not found (MinGW): building without the web module" "$build/configure.log" \
        || { echo "windows: configure did not leave the web module out" >&2; exit 1; }
    log "building with $jobs jobs"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" > /dev/null
    local file
    for file in bin/TRVOperationMessage.dll lib/libTRVOperationMessage.dll.a \
                lib/cmake/TRVOperationMessage/TRVOperationMessageConfig.cmake; do
        [ -f "$build/install/$file" ] || { echo "windows: $file was not installed" >&2; exit 1; }
    done
    # The deploy set and the ZIP, which tst_deploy and tst_windows_zip check.
    package
    log "running the tests under wine64 ($jobs at a time)"
    (cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600 "$@") 2>&1 | tee "$build/ctest.log"
    return "${PIPESTATUS[0]}"
}

# Windows's own DLLs: their imports are the system's, never shipped.
system_dll() {
    case "${1,,}" in
        api-ms-win-*|ext-ms-*|advapi32.dll|authz.dll|bcrypt.dll|comctl32.dll|comdlg32.dll|crypt32.dll|\
        d2d1.dll|d3d11.dll|d3d9.dll|dnsapi.dll|dwmapi.dll|dwrite.dll|dxgi.dll|gdi32.dll|gdiplus.dll|\
        imm32.dll|iphlpapi.dll|kernel32.dll|mpr.dll|msimg32.dll|msvcrt.dll|mswsock.dll|ncrypt.dll|\
        netapi32.dll|normaliz.dll|ntdll.dll|ole32.dll|oleacc.dll|oleaut32.dll|opengl32.dll|rpcrt4.dll|\
        secur32.dll|setupapi.dll|shcore.dll|shell32.dll|shlwapi.dll|user32.dll|userenv.dll|usp10.dll|\
        uxtheme.dll|version.dll|winmm.dll|winspool.drv|wldap32.dll|ws2_32.dll|wtsapi32.dll) return 0 ;;
    esac
    return 1
}

# The plugins Qt loads at run time, which no import names: the platform, the picture formats
# of GIF and JPEG messages (PNG is built in) and the native style.
deploy_plugins=(platforms/qwindows.dll imageformats/qgif.dll imageformats/qjpeg.dll styles/qwindowsvistastyle.dll)

# deploy_imports FILE DIR: copies into DIR every DLL that FILE imports, and theirs in turn,
# from Qt, OpenSSL and the MinGW runtime; fails on one found nowhere that is not the system's.
deploy_imports() {
    local file="$1" dir="$2" name found place
    local runtime
    runtime="$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
    while read -r name; do
        [ -n "$name" ] || continue
        system_dll "$name" && continue
        [ -n "$(find "$dir" -maxdepth 1 -iname "$name" -print -quit)" ] && continue
        found=""
        for place in "$qt_prefix/bin" "$openssl_prefix/bin" "$runtime" "/usr/$triple/lib"; do
            found="$(find "$place" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)"
            [ -n "$found" ] && break
        done
        [ -n "$found" ] || { echo "windows: $(basename "$file") imports $name, found nowhere" >&2; exit 1; }
        cp "$found" "$dir/"
        deploy_imports "$dir/$(basename "$found")" "$dir"
    done < <("$triple-objdump" -p "$file" | awk '/DLL Name:/ { print $3 }')
}

# A Release build of the library alone, stripped and installed into BUILD/stage; also the
# tree CPack makes the ZIP from.
release_library() {
    local release="$1"
    log "building the Release library in $release"
    mkdir -p "$release"
    cmake -S "$here" -B "$release" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DTRV_WINDOWS_QT="$qt_prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$release/stage" \
        -UTRV_WITH_WEBENGINE -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF -DTRV_BUILD_TOOLS=OFF \
        -DTRV_WINDOWS_DEPLOY_DIR="$release/deploy" \
        > "$release/configure.log" 2>&1 || { cat "$release/configure.log" >&2; exit 1; }
    cmake --build "$release" -j "$jobs" > "$release/build.log" 2>&1 \
        || { tail -n 40 "$release/build.log" >&2; exit 1; }
    rm -rf "$release/stage"
    cmake --install "$release" --strip --component runtime > /dev/null
    cmake --install "$release" --strip --component development > /dev/null
}

# deploy DIR: what a host needs beside its executable to show messages: the stripped Release
# library, the DLLs it imports (Qt, OpenSSL through Qt5Network, the MinGW runtime), the
# plugins Qt loads at run time and a qt.conf.
deploy() {
    local dir="$1" release="$build-release"
    [ -n "$dir" ] || { echo "usage: $0 deploy DIR" >&2; exit 2; }
    if ! qt_ready; then
        echo "windows: no Qt for Windows in $qt_prefix (run scripts/windows.sh qt first)" >&2
        exit 1
    fi
    install_tools
    release_library "$release"
    dir="$(realpath -m "$dir")"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$release/stage/bin/TRVOperationMessage.dll" "$dir/"
    deploy_imports "$dir/TRVOperationMessage.dll" "$dir"
    local plugin
    for plugin in "${deploy_plugins[@]}"; do
        mkdir -p "$dir/$(dirname "$plugin")"
        cp "$qt_prefix/plugins/$plugin" "$dir/$plugin"
        deploy_imports "$dir/$plugin" "$dir"
    done
    # Qt looks for its plugins where this file says, beside the executable, instead of in
    # the folders compiled into it: this machine's, which on the user's machine would name
    # a folder under C:\ that any account can create and fill.
    printf '[Paths]\nPrefix=.\nPlugins=.\n' > "$dir/qt.conf"
    cp "$openssl_prefix/LICENSE.txt" "$dir/LICENSE-OpenSSL.txt"
    find "$dir" -iname '*.dll' ! -name TRVOperationMessage.dll -exec "$triple-strip" --strip-unneeded {} +
    # The Release tree installs exactly this set into its ZIP.
    if [ "$dir" != "$release/deploy" ]; then
        rm -rf "$release/deploy"
        cp -r "$dir" "$release/deploy"
    fi
    log "deploy set in $dir: $(find "$dir" -type f | wc -l) files, $(du -sh "$dir" | cut -f1)"
}

# package: the ZIP of the deploy set with headers, import library and CMake package.
package() {
    local release="$build-release"
    deploy "$release/deploy"
    (cd "$release" && cpack -G ZIP > "$release/cpack.log" 2>&1) || { cat "$release/cpack.log" >&2; exit 1; }
    local zip
    zip="$(find "$release/packages" -maxdepth 1 -name '*.zip' -newer "$release/deploy/qt.conf" | head -n1)"
    [ -n "$zip" ] || { echo "windows: cpack made no ZIP" >&2; exit 1; }
    log "package: $zip ($(du -h "$zip" | cut -f1))"
}

present() {
    if qt_ready; then
        echo "Qt $qt_version for Windows: $qt_prefix"
        return 0
    fi
    echo "no Qt for Windows in $qt_prefix (scripts/windows.sh qt builds it once)"
    return 1
}

case "$mode" in
    qt) build_qt ;;
    build) shift; build_windows "$@" ;;
    all) build_qt; build_windows ;;
    deploy) deploy "${2:-}" ;;
    package) package ;;
    present) present ;;
    *) echo "usage: $0 [qt|build [ctest arguments]|deploy DIR|package|present]" >&2; exit 2 ;;
esac

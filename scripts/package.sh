#!/usr/bin/env bash
# Builds the Debian packages of the library into build/packages/, for Qt 5 and for Qt 6:
#   libtrvoperationmessage<major>_<version>_<arch>.deb           the shared library (Qt 5)
#   libtrvoperationmessage<major>-web_<version>_<arch>.deb       its web module (QtWebEngine)
#   libtrvoperationmessage-dev_<version>_<arch>.deb              its headers and CMake package
#   libtrvoperationmessage-qt6-<major>_<version>_<arch>.deb      the shared library (Qt 6)
#   libtrvoperationmessage-qt6-<major>-web_<version>_<arch>.deb  its web module
#   libtrvoperationmessage-qt6-dev_<version>_<arch>.deb          its headers and CMake package
# The two sets share no file, so all of them install on one machine. The packages are built
# from trees of their own (installed below /usr, Release, without tests and demo), so a
# developer's build folders are left as they are.
#   TRV_QT_MAJORS=6    only the Qt 6 set (default "5 6")
set -euo pipefail
cd "$(dirname "$0")/.."

export TRV_QT_MAJORS=${TRV_QT_MAJORS:-5 6}
# dpkg-shlibdeps (dpkg-dev) works out the runtime package's dependencies.
scripts/install-deps.sh dpkg-dev
source scripts/env.sh

build=${TRV_BUILD_DIR:-build}
out=${TRV_PACKAGE_DIR:-$build/packages}
mkdir -p "$out"
rm -f "$out"/*.deb

for major in $TRV_QT_MAJORS; do
    tree="$build/package-tree-qt$major"
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTRV_QT_MAJOR="$major" \
        -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF -DTRV_BUILD_BENCH=OFF
    # Everything the tree installs (library, web module, trv-policy): without tests, demo and
    # benchmark that is all it builds.
    cmake --build "$tree" --parallel "$(trv_jobs)"
    cpack --config "$tree/CPackConfig.cmake" -B "$out"
    rm -rf "$out/_CPack_Packages"
done

for deb in "$out"/*.deb; do
    echo "== $deb"
    dpkg-deb --field "$deb" Package Version Depends Recommends
done

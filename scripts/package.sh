#!/usr/bin/env bash
# Builds the Debian packages of the library into build/packages/:
#   libtrvoperationmessage<major>_<version>_<arch>.deb   the shared library
#   libtrvoperationmessage<major>-web_<version>_<arch>.deb  the web module (QtWebEngine)
#   libtrvoperationmessage-dev_<version>_<arch>.deb      headers and CMake package files
# The packages are built from a tree of their own (installed below /usr, Release,
# without tests and demo), so a developer's build folder is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) works out the runtime package's dependencies.
scripts/install-deps.sh dpkg-dev
source scripts/env.sh

build=${TRV_BUILD_DIR:-build}
tree="$build/package-tree"
out=${TRV_PACKAGE_DIR:-$build/packages}

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_DEMO=OFF -DTRV_BUILD_BENCH=OFF
cmake --build "$tree" --parallel "$(trv_jobs)" --target TRVOperationMessage TRVOperationMessageWebModule

mkdir -p "$out"
rm -f "$out"/*.deb
cpack --config "$tree/CPackConfig.cmake" -B "$out"
rm -rf "$out/_CPack_Packages"

for deb in "$out"/*.deb; do
    echo "== $deb"
    dpkg-deb --field "$deb" Package Version Depends Recommends
done

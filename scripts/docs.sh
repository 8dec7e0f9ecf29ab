#!/usr/bin/env bash
# Builds the API reference of what a host compiles against (include/) into
# build/docs/html/ (open build/docs/html/index.html). Any Doxygen warning, such as
# an undocumented declaration, fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."

# Doxygen, and Graphviz for its diagrams: needed here only, so not in install-deps.sh.
missing=()
for p in doxygen graphviz; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "docs: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
        SUDO="sudo"
    fi
    echo "docs: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The version is the one of project() in CMakeLists.txt.
version=$(sed -n 's/^project(TRVOperationMessage VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "docs: no project version in CMakeLists.txt" >&2; exit 1; }

out=${TRV_DOCS_DIR:-${TRV_BUILD_DIR:-build}/docs}
rm -rf "$out"
mkdir -p "$out"
export TRV_VERSION="$version" TRV_DOCS_DIR="$out"
doxygen docs/Doxyfile
echo "docs: $out/html/index.html (version $version)"

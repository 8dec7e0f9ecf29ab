#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, skipping what is present.
# Works as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools
    qtwebengine5-dev libqt5webengine5 libqt5webenginewidgets5 libqt5webengine-data qtwebengine5-dev-tools
    libqt5xml5 libqt5network5 libqt5test5
    libcpp-httplib-dev
    xvfb xauth
    dbus-daemon at-spi2-core
    fonts-dejavu-core fonts-wqy-microhei
    openbox
    python3-jsonschema
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, skipping what is present.
# Works as root or through sudo. Arguments are further packages to install.
#   TRV_QT_MAJORS="5 6"   the Qt majors to install for (default: TRV_QT_MAJOR, else 5)
#   --only PACKAGE...     installs just these (a script's own tools: Doxygen, debootstrap)
set -euo pipefail

only=0
if [ "${1:-}" = "--only" ]; then
    only=1
    shift
fi

qt5=(
    qtbase5-dev qtbase5-dev-tools
    qtwebengine5-dev libqt5webengine5 libqt5webenginewidgets5 libqt5webengine-data qtwebengine5-dev-tools
    libqt5xml5 libqt5network5 libqt5test5
    # lrelease and the CMake functions that build the library's translations (translations/)
    qttools5-dev qttools5-dev-tools
)
# Qt 6.4 on Debian 12: moc and rcc come with the tools package, the xcb platform with
# the plugins, Chromium's helper process with the -bin package.
qt6=(
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    qt6-webengine-dev libqt6webenginecore6-bin libqt6webengine6-data
    # Qt6LinguistTools and lrelease, which build the library's translations (translations/)
    qt6-tools-dev qt6-l10n-tools
)

qt_packages=()
for major in ${TRV_QT_MAJORS:-${TRV_QT_MAJOR:-5}}; do
    case "$major" in
    5) qt_packages+=("${qt5[@]}") ;;
    6) qt_packages+=("${qt6[@]}") ;;
    *) echo "install-deps: no Qt $major (5 or 6)" >&2; exit 2 ;;
    esac
done

packages=(
    build-essential cmake ninja-build pkg-config
    # CPackDeb reads the installed files' types with file(1): without it no package is made.
    file
    "${qt_packages[@]}"
    libcpp-httplib-dev
    xvfb xauth
    libxtst-dev # the tests' real input: the X server's own pointer and keyboard (tests/support/RealInput.h)
    dbus-daemon at-spi2-core
    fonts-dejavu-core fonts-wqy-microhei
    openbox
    python3-jsonschema
    "$@"
)
if [ "$only" = 1 ]; then
    packages=("$@")
fi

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

#!/usr/bin/env bash
# scripts/package.sh as a fresh clone runs it: clones this repository's current commit
# into a temporary folder (nothing of this tree's build folders comes along), runs
# package.sh there for each Qt major, installs every package with dpkg into a scratch
# root with a package database of its own (the machine's own stays untouched), and
# checks what landed: the libraries, the web modules, the headers, the CMake packages,
# and each installed trv-policy loading its installed library. scripts/test.sh runs it,
# so a packaging step that breaks on a fresh clone fails CI.
#   TRV_QT_MAJORS="5 6"       the package sets to make (default both)
#   TRV_PACKAGE_CHECK_DIR=D   the scratch folder (default: a new temporary one, removed after)
set -euo pipefail
cd "$(dirname "$0")/.."

export TRV_QT_MAJORS=${TRV_QT_MAJORS:-5 6}
scripts/install-deps.sh dpkg-dev git

work=${TRV_PACKAGE_CHECK_DIR:-}
if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/trv-package-check.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/clone" "$work/root" "$work/bin" "$work/data"
mkdir -p "$work"

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

commit=$(git rev-parse HEAD)
echo "== fresh clone of $(git rev-parse --short HEAD) into $work/clone"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "check-packages: uncommitted changes are not in the clone: it packages $commit"
git clone --quiet --no-local "$PWD" "$work/clone"
git -C "$work/clone" checkout --quiet --detach "$commit"

# A build of its own, out of reach of this tree's build folders.
(cd "$work/clone" && TRV_BUILD_DIR="$work/clone/build" scripts/package.sh)
debs=("$work"/clone/build/packages/*.deb)
[ -e "${debs[0]}" ] || fail "package.sh made no package"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$work/bin"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The runtime packages run ldconfig when configured: a stand-in, so the machine stays as it is.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ldconfig"
chmod +x "$work/bin/ldconfig"
# Qt comes from the machine, not from the scratch database: its dependencies are waived
# (dpkg's warnings about them go to dpkg.log).
PATH="$work/bin:$PATH" dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
    --log=/dev/null -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }

version=$(sed -n 's/^project(TRVOperationMessage VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$root/usr/lib/$multiarch
listed=$(dpkg --root="$root" --list)
policy=$work/policy.json
# A policy due until the end of 2099, bound to the authoring guide's button.
cat >"$policy" <<'EOF'
{
  "id": "package-check",
  "messageHash": "c0ffee",
  "matchCount": 0,
  "from": 1714521600000,
  "end": 4102444799000,
  "createdAt": 1714400000000,
  "fncodeList": { "describe": "%-TRVOptionDialog-QPushButton-OK", "fncode": "OPT-TEMPLATES" },
  "window": { "pushType": "login_user", "name": "Templates", "border": false },
  "image": "https://cdn.example.com/messages/templates.png"
}
EOF

for qt in $TRV_QT_MAJORS; do
    if [ "$qt" = 6 ]; then
        suffix=-qt6 package=TRVOperationMessageQt6 deb=libtrvoperationmessage-qt6-$major
        web=trvoperationmessage-qt6-$major
    else
        suffix="" package=TRVOperationMessage deb=libtrvoperationmessage$major web=trvoperationmessage$major
    fi
    for name in "$deb" "$deb-web" "libtrvoperationmessage$suffix-dev"; do
        grep -q "^ii  $name " <<<"$listed" || fail "Qt $qt: $name is not installed in the scratch root"
        dpkg-deb --field "$work"/clone/build/packages/"${name}_${version}_"*.deb Description |
            grep -q "Qt $qt" || fail "Qt $qt: the description of $name does not name its Qt"
    done
    for file in "$lib/libTRVOperationMessage$suffix.so.$major" "$lib/libTRVOperationMessage$suffix.so" \
        "$lib/cmake/$package/${package}Config.cmake" \
        "$root/usr/include/TRVOperationMessage$suffix/TRVOperationMessage.h" \
        "$root/usr/bin/trv-policy$suffix"; do
        [ -e "$file" ] || fail "Qt $qt: ${file#"$root"} is missing"
    done
    [ -e "$lib/$web/TRVOperationMessageWeb$suffix.so" ] ||
        fail "Qt $qt: no web module TRVOperationMessageWeb$suffix.so in /usr/lib/$multiarch/$web/"
    # The installed tool loads the installed library (found beside itself) and gives its verdict.
    out=$(XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen "$root/usr/bin/trv-policy$suffix" check "$policy" \
        --json 2>"$work/trv-policy.err") ||
        fail "Qt $qt: the installed trv-policy$suffix failed: $out $(cat "$work/trv-policy.err")"
    grep -q "\"$version\"" <<<"$out" || fail "Qt $qt: trv-policy$suffix did not report version $version: $out"
    grep -q '"package-check"' <<<"$out" || fail "Qt $qt: trv-policy$suffix did not check the policy: $out"
    echo "Qt $qt: $deb, $deb-web and libtrvoperationmessage$suffix-dev installed; library, web module, headers, CMake package and trv-policy$suffix ok"
done
echo "check-packages: passed"

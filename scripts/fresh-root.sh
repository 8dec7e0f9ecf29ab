#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian 12: makes a minimal root with
# `debootstrap --variant=minbase bookworm` (plus git) from this machine's Debian mirror,
# clones this repository's current commit into it and runs there, as a new developer
# would, `scripts/demo.sh` (no display there: the guided tour) and then `scripts/test.sh`.
# A machine that already has a package hides a missing line in install-deps.sh; this
# root has nothing beyond minbase. Slow (everything is installed and built from scratch,
# without ccache): run it by hand, with output to a log, not in CI.
#
#   scripts/fresh-root.sh [ROOT]    ROOT: the folder for the root (default
#                                   ${TMPDIR:-/tmp}/trv-fresh-root; made anew each run)
#   TRV_FRESH_MIRROR=URL            the Debian mirror (default: the machine's own, from apt's sources)
#   TRV_QT_MAJORS, TRV_SANITIZE_STAGES, TRV_WINDOWS_STAGE, TRV_PACKAGE_STAGE, TRV_DOCS_STAGE,
#   TRV_FUZZ_SECONDS, TRV_JOBS
#                                   passed on to the scripts inside the root
# Only committed work is cloned. Needs root (debootstrap, chroot, mounts).
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "fresh-root: needs root (debootstrap, chroot and mounts)" >&2; exit 1; }
root=${1:-${TMPDIR:-/tmp}/trv-fresh-root}
case "$root" in
/ | "") echo "fresh-root: refusing root folder '$root'" >&2; exit 2 ;;
esac

scripts/install-deps.sh --only debootstrap git

# The machine's own mirror: the first Debian archive apt reads from (deb822 or one-line form).
mirror=${TRV_FRESH_MIRROR:-}
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]]*$/\1/p' | head -n 1)
fi
if [ -z "$mirror" ]; then
    mirror=$(cat /etc/apt/sources.list 2>/dev/null |
        sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]].*/\2/p' | head -n 1)
fi
[ -n "$mirror" ] || { echo "fresh-root: no Debian mirror in apt's sources; set TRV_FRESH_MIRROR" >&2; exit 1; }

mounted=()
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[$i]}" 2>/dev/null || true
    done
    mounted=()
}
trap unmount_all EXIT
mount_in() { # mount_in TARGET mount-arguments...
    local target=$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}

# Only a root this script made (it leaves a mark) or an empty folder is made anew, and never
# while a file system is still mounted below it from an earlier run that was cut short.
marker=.trv-fresh-root
if [ -e "$root" ]; then
    if [ ! -e "$root/$marker" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
        echo "fresh-root: $root is not a root made by this script; name another folder" >&2
        exit 1
    fi
    if grep -qF " $(realpath "$root")/" /proc/mounts; then
        echo "fresh-root: something is still mounted below $root; unmount it first" >&2
        exit 1
    fi
    rm -rf --one-file-system "$root"
fi
mkdir -p "$root"
touch "$root/$marker"

t0=$SECONDS
echo "== debootstrap --variant=minbase bookworm $root ($mirror)"
debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror"

echo "== cloning $(git rev-parse --short HEAD) into $root/root/trv"
git clone --quiet --no-local "$PWD" "$root/root/trv"
git -C "$root/root/trv" checkout --quiet --detach "$(git rev-parse HEAD)"

cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount_in "$root/proc" -t proc proc
mount_in "$root/sys" -t sysfs sysfs
mount_in "$root/dev" --bind /dev
mount_in "$root/dev/pts" -t devpts -o newinstance,ptmxmode=0666 devpts
# Chromium and Xvfb keep shared memory in /dev/shm: one of the root's own.
mount_in "$root/dev/shm" -t tmpfs -o mode=1777,size=2g tmpfs

# A clean environment, as a new machine's shell has; only the run's own settings pass.
pass=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 CI=true)
for v in TRV_QT_MAJORS TRV_SANITIZE_STAGES TRV_WINDOWS_STAGE TRV_PACKAGE_STAGE TRV_DOCS_STAGE TRV_FUZZ_SECONDS TRV_JOBS; do
    [ -n "${!v:-}" ] && pass+=("$v=${!v}")
done

rc=0
echo "== in the root: scripts/demo.sh (the guided tour), then scripts/test.sh"
chroot "$root" /usr/bin/env -i "${pass[@]}" /bin/bash -c \
    'cd /root/trv && scripts/demo.sh && scripts/test.sh' || rc=$?
echo "fresh-root: $( [ "$rc" -eq 0 ] && echo passed || echo "FAILED (exit $rc)") in $((SECONDS - t0)) s; the root is $root"
exit "$rc"

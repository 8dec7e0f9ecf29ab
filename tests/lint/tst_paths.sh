#!/usr/bin/env bash
# The project's own paths check out on Windows, and the check finds every form of
# name that Windows refuses while it lets look-alike names through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../scripts/check-paths.sh
fail=0

if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    "$check" || { echo "FAIL: the project holds paths that Windows cannot check out"; fail=1; }
else
    echo "SKIP: not a git checkout, the project's own paths are not checked"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git -C "$tmp" init -q
refused=('nul' 'NUL' 'a/Con' 'aux.txt' 'com1' 'COM9.ini' 'lpt3.log' 'prn.tar.gz' 'd/nul/x'
    'a:b' 'q?' 'star*' 'pipe|x' 'lt<' 'gt>' 'quote"' 'back\slash' 'trail.' 'trail ' 'dir./x')
accepted=('nul-byte' 'null' 'console.txt' 'com10' 'auxiliary' 'a.nul' 'x/conf' '.hidden' 'a b' '杭州.png')
for name in "${refused[@]}" "${accepted[@]}"; do
    mkdir -p "$tmp/$(dirname "$name")"
    : >"$tmp/$name"
done
git -C "$tmp" add -A
out=$("$check" "$tmp" || true)
for name in "${refused[@]}"; do
    grep -qxF "  $name" <<<"$out" || { echo "FAIL: not refused: '$name'"; fail=1; }
done
for name in "${accepted[@]}"; do
    if grep -qxF "  $name" <<<"$out"; then echo "FAIL: refused: '$name'"; fail=1; fi
done
[ $fail -eq 0 ] && echo "paths: ok (${#refused[@]} refused, ${#accepted[@]} accepted)"
exit $fail

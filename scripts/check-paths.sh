#!/usr/bin/env bash
# Lists the tracked paths of a git tree (default: this project) that Git for Windows
# cannot check out: a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with
# or without an extension), a reserved or control character, or a name that ends in
# a dot or a space. Exits 1 when there is one.
set -euo pipefail
tree=${1:-$(dirname "$0")/..}
bad=$(git -C "$tree" ls-files -z | tr '\0' '\n' | LC_ALL=C grep -E -i \
    '(^|/)(con|prn|aux|nul|com[0-9]|lpt[0-9])(\.[^/]*)?(/|$)|[<>:"\\|?*]|[[:cntrl:]]|[. ](/|$)' || true)
if [ -n "$bad" ]; then
    echo "paths that Windows cannot check out:"
    printf '%s\n' "$bad" | sed 's/^/  /'
    exit 1
fi

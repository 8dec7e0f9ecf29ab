#!/usr/bin/env bash
# Makes the certificates of the tests' https peers (tests/support/TestTls.cpp): an authority
# that only the tests trust, a server certificate from it for 127.0.0.1, one from it for another
# host name, and a self-signed one for 127.0.0.1. Valid for a century, so the tests never age.
# The authority's key is thrown away: run this again to make a new set.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
days=36500
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

key "$work/ca.key"
openssl req -x509 -new -key "$work/ca.key" -days "$days" -subj "/CN=TRV test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out authority.pem

# server NAME SUBJECT-ALT-NAMES [self]
server() {
    local name="$1" san="$2"
    key "$name.key"
    if [ "${3:-}" = self ]; then
        openssl req -x509 -new -key "$name.key" -days "$days" -subj "/CN=$name" \
            -addext "subjectAltName=$san" -out "$name.pem"
        return
    fi
    openssl req -new -key "$name.key" -subj "/CN=$name" -out "$work/$name.csr"
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$work/$name.ext"
    openssl x509 -req -in "$work/$name.csr" -CA authority.pem -CAkey "$work/ca.key" -CAcreateserial \
        -days "$days" -extfile "$work/$name.ext" -out "$name.pem" 2>/dev/null
}
server trusted "IP:127.0.0.1"
server otherhost "DNS:other.invalid"
server selfsigned "IP:127.0.0.1" self
rm -f authority.srl

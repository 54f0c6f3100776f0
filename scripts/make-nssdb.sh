#!/usr/bin/env bash
# make-nssdb.sh DIR: an NSS database (sql:DIR, empty password) with a demo CA trusted for e-mail and
# three digital IDs with their keys: "Ada Signer" (usable), "Bob Expired" (expired) and "Carol NoSign"
# (key usage without digital signature or non-repudiation). The CA's certificate goes to DIR/ca.pem.
# Nothing happens when DIR/cert9.db exists already.
set -euo pipefail

dir=${1:?usage: make-nssdb.sh DIR}
[ -e "$dir/cert9.db" ] && exit 0
mkdir -p "$dir"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 64 /dev/urandom >"$work/noise"
: >"$work/empty"

# The CA's key must not end up in DIR (it would be listed as one more ID): it lives in a scratch
# database that issues the IDs.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$dir/ca.pem" -days 3650 \
  -subj "/O=VnSecOpt/CN=VnSecOpt Demo CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl pkcs12 -export -inkey "$work/ca.key" -in "$dir/ca.pem" -name "VnSecOpt Demo CA" \
  -passout pass: -out "$work/ca.p12"
certutil -N -d "sql:$work" --empty-password
pk12util -i "$work/ca.p12" -d "sql:$work" -W "" -K "" >/dev/null

certutil -N -d "sql:$dir" --empty-password
certutil -A -d "sql:$dir" -n "VnSecOpt Demo CA" -t ",C," -a -i "$dir/ca.pem"

# issue NAME SERIAL WARP_MONTHS VALID_MONTHS KEY_USAGE
issue() {
  certutil -S -d "sql:$work" -z "$work/noise" -n "$1" -s "CN=$1,O=VnSecOpt Demo" -c "VnSecOpt Demo CA" \
    -t ",," -m "$2" -w "$3" -v "$4" -g 2048 --keyUsage "$5" --extKeyUsage emailProtection >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
  pk12util -o "$work/id.p12" -n "$1" -d "sql:$work" -W "" -K "" >/dev/null
  pk12util -i "$work/id.p12" -d "sql:$dir" -W "" -K "" >/dev/null
}
issue "Ada Signer" 4097 -1 60 digitalSignature,nonRepudiation
issue "Bob Expired" 4098 -24 12 digitalSignature,nonRepudiation
issue "Carol NoSign" 4099 -1 60 keyEncipherment

#!/usr/bin/env bash
# make-test-nssdb.sh OUT: the NSS store tests' databases, made once per build.
#   OUT/db     the demo database plus one ID per case the store must tell apart
#   OUT/token  the demo database plus a SoftHSM2 token (OUT/token/tokens, PIN 1234, module marked
#              FRIENDLY) holding "Tina Token" and a second copy of "Ada Signer"
# The tests copy these folders and point SOFTHSM2_CONF at their own configuration.
set -euo pipefail
out=${1:?usage: make-test-nssdb.sh OUT}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out.new"
mkdir -p "$out.new"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 64 /dev/urandom >"$work/noise"
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }; }

# Issuing CAs in a scratch database: one the test databases trust, one they hold untrusted.
certutil -N -d "sql:$work" --empty-password
for ca in "Test CA" "Other CA"; do
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/$ca.pem" -days 3650 \
    -subj "/CN=VnSecOpt $ca" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
  quiet openssl pkcs12 -export -inkey "$work/ca.key" -in "$work/$ca.pem" -name "$ca" -passout pass: -out "$work/ca.p12"
  quiet pk12util -i "$work/ca.p12" -d "sql:$work" -W "" -K ""
done

# issue NAME SUBJECT CA SERIAL WARP_MONTHS KEY_USAGE: a certificate and key in the scratch database
issue() {
  quiet certutil -S -d "sql:$work" -z "$work/noise" -n "$1" -s "$2" -c "$3" -t ",," -m "$4" -w "$5" -v 60 \
    -g 1024 --keyUsage "$6" --extKeyUsage emailProtection
}
sign=digitalSignature,nonRepudiation
issue "Dave Future" "CN=Dave Future" "Test CA" 11 3 $sign
issue "Erin NoKey" "CN=Erin NoKey" "Test CA" 12 -1 $sign
issue "Frank Untrusted" "CN=Frank Untrusted" "Other CA" 13 -1 $sign
issue "Gina Twin 1" "CN=Gina Twin" "Test CA" 128 -1 $sign
issue "Gina Twin 2" "CN=Gina Twin" "Test CA" 35329 -1 $sign
issue "Hank Nameless" "OU=No Common Name,O=VnSecOpt Test,C=DE" "Test CA" 15 -1 $sign
issue "Tina Token" "CN=Tina Token" "Test CA" 16 -1 $sign

# into DB: the IDs named (with their keys)
ids() {
  local db=$1
  shift
  for n in "$@"; do
    quiet pk12util -o "$work/id.p12" -n "$n" -d "sql:$work" -W "" -K ""
    quiet pk12util -i "$work/id.p12" -d "sql:$db" -W "" -K ""
  done
}
trust() {
  quiet certutil -A -d "sql:$1" -n "Test CA" -t ",C," -a -i "$work/Test CA.pem"
  quiet certutil -A -d "sql:$1" -n "Other CA" -t ",," -a -i "$work/Other CA.pem"
}

db=$out.new/db
bash "$here/../../scripts/make-nssdb.sh" "$db"
trust "$db"
ids "$db" "Dave Future" "Frank Untrusted" "Gina Twin 1" "Gina Twin 2" "Hank Nameless"
quiet certutil -L -d "sql:$work" -n "Erin NoKey" -a -o "$work/erin.pem"
quiet certutil -A -d "sql:$db" -n "Erin NoKey" -t ",," -a -i "$work/erin.pem"

token=$out.new/token
bash "$here/../../scripts/make-nssdb.sh" "$token"
trust "$token"
mkdir -p "$token/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$token/tokens" >"$work/softhsm2.conf"
export SOFTHSM2_CONF=$work/softhsm2.conf
quiet softhsm2-util --init-token --free --label vntoken --pin 1234 --so-pin 123456
echo 1234 >"$work/pin"
quiet modutil -dbdir "sql:$token" -add softhsm -libfile /usr/lib/softhsm/libsofthsm2.so -force
quiet modutil -dbdir "sql:$token" -default softhsm -mechanisms FRIENDLY -force
for n in "Tina Token" "Ada Signer"; do
  from=$work
  [ "$n" = "Ada Signer" ] && from=$token
  quiet pk12util -o "$work/id.p12" -n "$n" -d "sql:$from" -W "" -K ""
  quiet pk12util -i "$work/id.p12" -h vntoken -d "sql:$token" -W "" -k "$work/pin"
done
rm -rf "$out"
mv "$out.new" "$out"

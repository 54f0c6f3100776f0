#!/usr/bin/env bash
# make-test-nssdb.sh OUT: the NSS store tests' databases, made once per build.
#   OUT/db     the demo database plus one ID per case the store must tell apart
#   OUT/token  the demo database plus a SoftHSM2 token (OUT/token/tokens, PIN 1234, module marked
#              FRIENDLY) holding "Tina Token" and a second copy of "Ada Signer"
#   OUT/revocation  the demo database plus a CA made with `openssl ca` (trusted for e-mail), its IDs
#              "Greg Good", "Rita Revoked" (on its CRL, imported with crlutil) and "Olga Later"
#              (revoked after that CRL: only an OCSP answer knows it), "Sam Sha1" (signed with SHA-1)
#   OUT/bulk   that CA (trusted) and 300 IDs "Bulk Signer" of one key, serials 1005 to 1130 (hex),
#              1010 and 1100 on its CRL: enough for the store to judge a listing on several threads
#   OUT/rca    that CA's files and OCSP answers made by `openssl ocsp` from its index:
#              greg-good.der, olga-revoked.der, greg-delegated.der (signed by a responder the CA
#              made), greg-wrongkey.der (signed by another CA), rita-good-forged.der (a "good"
#              answer for Rita from that other CA)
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
quiet certutil -S -d "sql:$work" -z "$work/noise" -n "Ivy ServerOnly" -s "CN=Ivy ServerOnly" -c "Test CA" -t ",," \
  -m 17 -w -1 -v 60 -g 1024 --keyUsage $sign --extKeyUsage serverAuth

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
ids "$db" "Dave Future" "Frank Untrusted" "Gina Twin 1" "Gina Twin 2" "Hank Nameless" "Ivy ServerOnly"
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
# A CA that we did not write: `openssl ca` with its index file, CRL and OCSP answers.
rca=$out.new/rca
mkdir -p "$rca/newcerts"
touch "$rca/index.txt"
echo 1000 >"$rca/serial"
echo 1000 >"$rca/crlnumber"
cat >"$rca/ca.cnf" <<CNF
[ca]
default_ca = rca
[rca]
dir = $rca
database = $rca/index.txt
new_certs_dir = $rca/newcerts
serial = $rca/serial
crlnumber = $rca/crlnumber
certificate = $rca/ca.pem
private_key = $rca/ca.key
default_md = sha256
default_days = 3650
default_crl_days = 3650
policy = anything
unique_subject = no
[anything]
commonName = supplied
[signer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
authorityInfoAccess = OCSP;URI:http://127.0.0.1:9/
[responder]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
CNF
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$rca/ca.key" -out "$rca/ca.pem" -days 3650 \
  -subj "/CN=VnSecOpt Revoking CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
# rca_issue FILE CN EXTENSIONS [DIGEST]: a P-256 key and its certificate from the CA
rca_issue() {
  quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$rca/$1.key" \
    -out "$work/$1.csr" -subj "/CN=$2"
  quiet openssl ca -batch -config "$rca/ca.cnf" -extensions "$3" -md "${4:-sha256}" -in "$work/$1.csr" \
    -out "$rca/$1.pem" -notext
}
rca_issue greg "Greg Good" signer
rca_issue rita "Rita Revoked" signer
rca_issue olga "Olga Later" signer
rca_issue responder "VnSecOpt Revoking CA OCSP" responder
rca_issue sam "Sam Sha1" signer sha1  # a signature NSS's policy decides on
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/bulk.key" \
  -out "$work/bulk.csr" -subj "/CN=Bulk Signer"
quiet openssl ca -batch -config "$rca/ca.cnf" -extensions signer -notext -out "$work/bulk-last.pem" \
  -infiles $(for _ in $(seq 300); do echo "$work/bulk.csr"; done)
quiet openssl ca -config "$rca/ca.cnf" -revoke "$rca/rita.pem" -crl_reason keyCompromise
for serial in 1010 1100; do
  quiet openssl ca -config "$rca/ca.cnf" -revoke "$rca/newcerts/$serial.pem" -crl_reason keyCompromise
done
quiet openssl ca -config "$rca/ca.cnf" -gencrl -out "$rca/crl.pem"
quiet openssl crl -in "$rca/crl.pem" -outform DER -out "$rca/crl.der"
quiet openssl ca -config "$rca/ca.cnf" -revoke "$rca/olga.pem" -crl_reason superseded
# answer CERT OUT SIGNER KEY: what `openssl ocsp` as the responder says of CERT
answer() {
  quiet openssl ocsp -issuer "$rca/ca.pem" -cert "$rca/$1.pem" -no_nonce -reqout "$work/req.der"
  quiet openssl ocsp -index "$rca/index.txt" -CA "$rca/ca.pem" -rsigner "$3" -rkey "$4" -reqin "$work/req.der" \
    -respout "$rca/$2" -ndays 7
}
answer greg greg-good.der "$rca/ca.pem" "$rca/ca.key"
answer olga olga-revoked.der "$rca/ca.pem" "$rca/ca.key"
answer greg greg-delegated.der "$rca/responder.pem" "$rca/responder.key"
quiet certutil -L -d "sql:$work" -n "Other CA" -a -o "$work/other.pem"
quiet pk12util -o "$work/other.p12" -n "Other CA" -d "sql:$work" -W "" -K ""
quiet openssl pkcs12 -in "$work/other.p12" -nocerts -nodes -passin pass: -out "$work/other.key"
answer greg greg-wrongkey.der "$work/other.pem" "$work/other.key"
# The other CA says "good" of Rita: an index of its own that does not list her.
cp "$rca/index.txt" "$work/index.txt"
cp "$rca/index.txt.attr" "$work/index.txt.attr"  # unique_subject = no
sed -i '/Rita Revoked/s/^R\t\([^\t]*\)\t[^\t]*\t/V\t\1\t\t/' "$work/index.txt"
quiet openssl ocsp -issuer "$rca/ca.pem" -cert "$rca/rita.pem" -no_nonce -reqout "$work/req.der"
quiet openssl ocsp -index "$work/index.txt" -CA "$rca/ca.pem" -rsigner "$work/other.pem" -rkey "$work/other.key" \
  -reqin "$work/req.der" -respout "$rca/rita-good-forged.der" -ndays 7

rev=$out.new/revocation
bash "$here/../../scripts/make-nssdb.sh" "$rev"
quiet certutil -A -d "sql:$rev" -n "Revoking CA" -t ",C," -a -i "$rca/ca.pem"
for n in greg:"Greg Good" rita:"Rita Revoked" olga:"Olga Later" sam:"Sam Sha1"; do
  quiet openssl pkcs12 -export -inkey "$rca/${n%%:*}.key" -in "$rca/${n%%:*}.pem" -name "${n#*:}" -passout pass: \
    -out "$work/id.p12"
  quiet pk12util -i "$work/id.p12" -d "sql:$rev" -W "" -K ""
done
quiet crlutil -I -d "sql:$rev" -i "$rca/crl.der"

bulk=$out.new/bulk
mkdir -p "$bulk"
quiet certutil -N -d "sql:$bulk" --empty-password
quiet certutil -A -d "sql:$bulk" -n "Revoking CA" -t ",C," -a -i "$rca/ca.pem"
for serial in $(seq $((0x1006)) $((0x1130))); do cat "$rca/newcerts/$(printf %04X "$serial").pem"; done >"$work/bulk-rest.pem"
quiet openssl pkcs12 -export -inkey "$work/bulk.key" -in "$rca/newcerts/1005.pem" -certfile "$work/bulk-rest.pem" \
  -name "Bulk Signer" -passout pass: -out "$work/bulk.p12"
quiet pk12util -i "$work/bulk.p12" -d "sql:$bulk" -W "" -K ""
quiet crlutil -I -d "sql:$bulk" -i "$rca/crl.der"

rm -rf "$out"
mv "$out.new" "$out"

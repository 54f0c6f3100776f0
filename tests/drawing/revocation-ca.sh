#!/usr/bin/env bash
# revocation-ca.sh DIR COMMAND ...: a two-level CA made and run by `openssl ca`, for the revocation
# tests, with an NSS database (DIR/nssdb) that trusts its root for e-mail and holds the IDs it issues.
#
#   init URL [SKID]        root and issuing CA; the OCSP signer, a time-stamping certificate (with
#                          its chain, for vntsa --cert) and a stranger's key; URL is the responder's
#                          base (http://127.0.0.1:PORT): OCSP at URL/ocsp, the CRL at URL/ca.crl;
#                          SKID (hex) gives the issuing CA that key identifier, for a look-alike
#   issue NAME [crl-only]  an e-mail signing ID "NAME" (OCSP and CRL in its certificate, or the CRL
#                          alone), imported with its key; DIR/NAME.pem
#   revoke NAME [DATE [REASON]]
#                          revoked in the index; DATE (YYYYMMDDHHMMSSZ) replaces the revocation date
#                          `openssl ca` wrote (now); REASON defaults to keyCompromise
#   crl [LAST NEXT]        DIR/ca.crl (DER) and ca.crl.pem from the index, optionally with the given
#                          lastUpdate and nextUpdate
set -euo pipefail
dir=$1 command=$2
shift 2

config() { # config NAME: the `openssl ca` configuration of DIR/NAME
  # an e-mail signing ID's extensions; [signer] adds its OCSP responder
  local signer="basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$(cat "$dir/url")/ca.crl"
  cat <<CNF
[ca]
default_ca = this
[this]
dir = $dir/$1
database = \$dir/index.txt
new_certs_dir = \$dir/issued
serial = \$dir/serial
crlnumber = \$dir/crlnumber
certificate = \$dir/cert.pem
private_key = \$dir/key.pem
default_md = sha256
default_days = 30
default_crl_days = 7
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
organizationName = optional
[issuing_ca]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = $(cat "$dir/skid" 2>/dev/null || echo hash)
authorityKeyIdentifier = keyid
[ocsp_signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,OCSPSigning
noCheck = ignored
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[signer]
$signer
authorityInfoAccess = OCSP;URI:$(cat "$dir/url")/ocsp
[signer_crl_only]
$signer
CNF
}

ca() { # ca NAME ARGS...: openssl ca on DIR/NAME
  config "$1" >"$dir/$1.cnf"
  local name=$1
  shift
  openssl ca -config "$dir/$name.cnf" -batch "$@" 2>>"$dir/log"
}

setup() { # setup NAME: an empty CA folder
  mkdir -p "$dir/$1/issued"
  : >"$dir/$1/index.txt"
  echo 1000 >"$dir/$1/serial"
  echo 01 >"$dir/$1/crlnumber"
}

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>>"$dir/log"; }

# issue CA EXTENSIONS SUBJECT OUT: a key OUT.key and its certificate OUT.pem from CA
issue() {
  newkey "$4.key"
  openssl req -new -key "$4.key" -subj "$3" -out "$4.csr" 2>>"$dir/log"
  ca "$1" -extensions "$2" -in "$4.csr" -out "$4.pem" -notext
  rm "$4.csr"
}

crl() { # crl [LAST NEXT]
  local extra=()
  [ $# -ge 2 ] && extra=(-crl_lastupdate "$1" -crl_nextupdate "$2")
  ca ca -gencrl -out "$dir/ca.crl.pem" "${extra[@]}"
  openssl crl -in "$dir/ca.crl.pem" -outform DER -out "$dir/ca.crl.tmp"
  mv "$dir/ca.crl.tmp" "$dir/ca.crl"
}

case $command in
init)
  mkdir -p "$dir"
  echo "$1" >"$dir/url"
  [ -n "${2:-}" ] && echo "$2" >"$dir/skid"
  setup root
  setup ca
  newkey "$dir/root/key.pem"
  openssl req -new -x509 -key "$dir/root/key.pem" -subj "/O=VnSecOpt tests/CN=VnSecOpt Revocation Root" -days 3650 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$dir/root/cert.pem" 2>>"$dir/log"
  cp "$dir/root/cert.pem" "$dir/root.pem"
  issue root issuing_ca "/O=VnSecOpt tests/CN=VnSecOpt Issuing CA" "$dir/ca/cert"
  mv "$dir/ca/cert.key" "$dir/ca/key.pem"
  cp "$dir/ca/cert.pem" "$dir/ca.pem"
  issue ca ocsp_signer "/O=VnSecOpt tests/CN=VnSecOpt OCSP Responder" "$dir/responder"
  issue ca tsa "/O=VnSecOpt tests/CN=VnSecOpt Time Stamping" "$dir/tsa"
  cat "$dir/tsa.pem" "$dir/ca.pem" >"$dir/tsa-chain.pem"
  # The wrong key: a responder certificate that no CA of ours issued.
  newkey "$dir/stranger.key"
  openssl req -new -x509 -key "$dir/stranger.key" -subj "/CN=Stranger OCSP" -days 30 \
    -addext "extendedKeyUsage=OCSPSigning" -out "$dir/stranger.pem" 2>>"$dir/log"
  mkdir "$dir/nssdb"
  certutil -N -d "sql:$dir/nssdb" --empty-password
  certutil -A -d "sql:$dir/nssdb" -n "Revocation Root" -t "C,C,C" -i "$dir/root.pem"
  certutil -A -d "sql:$dir/nssdb" -n "Issuing CA" -t ",," -i "$dir/ca.pem"
  crl
  ;;
issue)
  name=$1 extensions=signer
  [ "${2:-}" = crl-only ] && extensions=signer_crl_only
  issue ca "$extensions" "/O=VnSecOpt tests/CN=$name" "$dir/$name"
  openssl pkcs12 -export -inkey "$dir/$name.key" -in "$dir/$name.pem" -name "$name" -passout pass: \
    -out "$dir/$name.p12" 2>>"$dir/log"
  pk12util -i "$dir/$name.p12" -d "sql:$dir/nssdb" -W "" >/dev/null
  ;;
revoke)
  name=$1 date=${2:-} reason=${3:-keyCompromise}
  ca ca -revoke "$dir/$name.pem" -crl_reason "$reason"
  if [ -n "$date" ]; then
    serial=$(openssl x509 -in "$dir/$name.pem" -noout -serial | cut -d= -f2)
    # The index keeps dates as YYMMDDHHMMSSZ, the reason after a comma.
    awk -F'\t' -v OFS='\t' -v s="$serial" -v d="${date:2}" \
      '$4 == s && $1 == "R" { split($3, r, ","); $3 = d (r[2] != "" ? "," r[2] : "") } { print }' \
      "$dir/ca/index.txt" >"$dir/ca/index.new"
    mv "$dir/ca/index.new" "$dir/ca/index.txt"
  fi
  crl
  ;;
crl)
  crl "$@"
  ;;
*)
  echo "revocation-ca.sh: unknown command $command" >&2
  exit 2
  ;;
esac

#!/usr/bin/env bash
# vnhost-revocation.sh BIN: vnhost signs with an ID that its CA (openssl ca) revokes an hour from
# now, time-stamped by vntsa with the CA's time-stamping certificate; an ID revoked already is
# refused at signing; with the responder gone and no answer kept, the drawing still opens as valid
# with the note, from what its signature carries, even with RevocationCheck hard.
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vnrevoke-XXXXXX")
responder= tsa=
trap '[ -n "$responder" ] && kill "$responder" 2>/dev/null; [ -n "$tsa" ] && kill "$tsa" 2>/dev/null; rm -rf "$work"' EXIT
export VN_REGISTRY_DIR=$work/registry XDG_CACHE_HOME=$work/cache no_proxy='*'
mkdir -p "$VN_REGISTRY_DIR" "$work/ca"

python3 "$here/revocation-responder.py" "$work/ca" "$work/responder-port" 2>>"$work/log" &
responder=$!
for _ in $(seq 200); do [ -s "$work/responder-port" ] && break; sleep 0.05; done
ca() { bash "$here/revocation-ca.sh" "$work/ca" "$@" || { cat "$work/ca/log"; exit 1; }; }
ca init "http://127.0.0.1:$(cat "$work/responder-port")"
ca issue "Rex Later"
ca issue "Rita Revoked"
ca revoke "Rex Later" "$(date -u -d '+1 hour' +%Y%m%d%H%M%SZ)"
ca revoke "Rita Revoked"
serial() { openssl x509 -noout -serial -in "$work/ca/$1.pem" | cut -d= -f2; }

"$bin/vntsa" --port 0 --port-file "$work/tsa-port" --key "$work/ca/tsa.key" --cert "$work/ca/tsa-chain.pem" \
  2>>"$work/log" >/dev/null &
tsa=$!
for _ in $(seq 200); do [ -s "$work/tsa-port" ] && break; sleep 0.05; done

cat >"$work/sign.vnh" <<VNH
component real $work/ca/nssdb
reg add HKCU\\Software\\VnHost\\Components /v TimeStampAnchors /d $work/ca/root.pem
add LINE 0,0 10,10
record set flags SIGN_DATA|ADD_TIMESTAMP
record set certIssuer VnSecOpt Issuing CA
record set timeServer Local service (127.0.0.1:$(cat "$work/tsa-port"))
record set certSubject Rex Later
record set certSerialNumber $(serial "Rex Later")
saveas $work/later.vdw
expect msgbox count 0
expect drawing signature present
# Again, with the answer now kept: a revocation still ahead does not stop it.
saveas $work/later.vdw
expect msgbox count 0
# Revoked already: signing is refused with the reason; No saves nothing.
record set certSubject Rita Revoked
record set certSerialNumber $(serial "Rita Revoked")
answer msgbox No
saveas $work/revoked.vdw
expect msgbox count 1
expect msgbox 1 text contains "Rita Revoked" issued by "VnSecOpt Issuing CA" cannot sign: it was revoked on
expect drawing file "$work/later.vdw"
VNH
"$bin/vnhost" --script "$work/sign.vnh" >"$work/out" 2>>"$work/log" || { cat "$work/out" "$work/log"; exit 1; }
[ ! -e "$work/revoked.vdw" ] || { echo "a revoked ID signed"; exit 1; }

# Offline: no responder, no kept answer; the signature's own answer decides, at its time stamp.
kill "$responder"
wait "$responder" 2>/dev/null || true
responder=
rm -rf "$work/cache"
cat >"$work/open.vnh" <<VNH
component real $work/ca/nssdb
reg add HKCU\\Software\\VnHost\\Components /v TimeStampAnchors /d $work/ca/root.pem
reg add HKCU\\Software\\VnHost\\Components /v RevocationCheck /d hard
open $work/later.vdw
expect signature status valid
expect signature revocation contains valid, ID revoked after the time stamp (
expect signature report contains from the OCSP answer embedded at signing
expect signature contains ; ID revoked after the time stamp (
print signature revocation
VNH
"$bin/vnhost" --script "$work/open.vnh" >"$work/out" 2>>"$work/log" || { cat "$work/out" "$work/log"; exit 1; }
grep -q 'valid, ID revoked after the time stamp' "$work/out" || { cat "$work/out"; exit 1; }
echo "revoked later: valid with the note, offline; revoked already: refused at signing"

#!/usr/bin/env bash
# vnhost-signing.sh BIN FIXTURE: vnhost signs and time-stamps a drawing with an ID of a database that
# has a password, offers to save without what failed, reports the signature when opening (and a
# change made after signing); openssl and sha256sum check the file, and the password leaves no trace
# in any file, registry database, output or log.
set -euo pipefail
bin=$1 fixture=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vnsign-XXXXXX")
tsa=
trap '[ -n "$tsa" ] && kill "$tsa" 2>/dev/null; rm -rf "$work"' EXIT
export VN_REGISTRY_DIR=$work/registry no_proxy='*'
mkdir -p "$VN_REGISTRY_DIR"
secret='Db-Secret-5527'
cp -r "$fixture/db" "$work/db"
printf '\n' >"$work/old"
printf '%s\n' "$secret" >"$work/new"
certutil -W -d "sql:$work/db" -f "$work/old" -@ "$work/new" >/dev/null
rm "$work/new" "$work/old"
"$bin/vntsa" --port 0 --port-file "$work/port" --ca-out "$work/tsa-ca.pem" 2>>"$work/log" &
tsa=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

cat >"$work/sign.vnh" <<VNH
component real $work/db
reg add HKCU\\Software\\VnHost\\Components /v TimeStampAnchors /d $work/tsa-ca.pem
add LINE 0,0 10,10
properties title Signed plan
record set flags SIGN_DATA|ADD_TIMESTAMP
record set certSubject Ada Signer
record set certIssuer VnSecOpt Demo CA
record set certSerialNumber 1001
record set comment Approved
record set timeServer Local service (127.0.0.1:$port)
# A cancelled password: saving offers to save unsigned; No saves nothing.
answer password null
answer msgbox No
saveas $work/none.vdw
expect msgbox count 1
expect msgbox 1 buttons yesno
expect msgbox 1 text contains the password was not given
expect drawing file null
# A wrong password is asked again; the right one signs, the server time-stamps.
records clear
answer password wrong
answer password $secret
saveas $work/plan.vdw
expect msgbox count 0
expect drawing signature present
# A server that does not answer: Yes saves signed without a time stamp.
record set timeServer Nobody (127.0.0.1:1)
answer password $secret
answer msgbox Yes
saveas $work/untimed.vdw
expect drawing prompts 4
expect msgbox count 1
expect msgbox 1 text contains No time stamp was obtained
close
records clear
open $work/plan.vdw
expect msgbox count 1
expect msgbox 1 text contains Signed by: Ada Signer
expect signature status valid
expect signature signer "Ada Signer"
expect signature issuer "VnSecOpt Demo CA"
expect signature email ""
expect msgbox 1 text contains Certificate (SHA-256, first 8 bytes):
expect signature tsa "CN=vntsa Time Stamping,O=vntsa test"
expect signature comment "Approved"
expect drawing title "Signed plan"
open $work/untimed.vdw
expect signature status valid
expect signature time null
VNH
"$bin/vnhost" --script "$work/sign.vnh" >"$work/out" 2>>"$work/log" || { cat "$work/out" "$work/log"; exit 1; }

mkdir "$work/parts"
(cd "$work/parts" && unzip -q ../plan.vdw &&
  openssl cms -verify -binary -inform DER -in signature.p7s -content manifest.txt -CAfile "$work/db/ca.pem" -out /dev/null 2>>"$work/log" &&
  sha256sum -c --quiet manifest.txt) || { echo "the tools refuse plan.vdw"; exit 1; }

# The content changed and the manifest recomputed: opening reports it and shows nothing.
python3 - "$work/plan.vdw" "$work/forged.vdw" <<'PY'
import hashlib, sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
parts = {n: src.read(n) for n in src.namelist()}
parts['content.txt'] += b'LINE 6,6 7,7\n'
parts['manifest.txt'] = b''.join(hashlib.sha256(parts[n]).hexdigest().encode() + b'  ' + n.encode() + b'\n'
                                 for n in sorted(parts) if n not in ('manifest.txt', 'signature.p7s'))
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:
    for n, data in parts.items():
        out.writestr(n, data)
PY
# The signature removed as well: the settings still ask for it.
python3 - "$work/forged.vdw" "$work/unsigned.vdw" <<'PY'
import sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:
    for n in src.namelist():
        if n != 'signature.p7s':
            out.writestr(n, src.read(n))
PY
cat >"$work/forged.vnh" <<VNH
component real $work/db
add KEPT
open $work/forged.vdw
expect msgbox count 2
expect msgbox 1 text contains Changed after signing: the manifest does not match the signature
expect signature status changed
expect drawing count 1
expect drawing entity 0 "KEPT"
open $work/unsigned.vdw
expect msgbox count 4
expect msgbox 3 text contains Changed after signing: the signature was removed
expect msgbox 4 text contains was changed after signing
expect signature status changed
expect drawing entity 0 "KEPT"
VNH
"$bin/vnhost" --script "$work/forged.vnh" >>"$work/out" 2>>"$work/log" || { cat "$work/out" "$work/log"; exit 1; }

rm -f "$work"/*.vnh  # the scripts hold the answers themselves
if grep -rlF -- "$secret" "$work"; then
  echo "the database password is in the files above"
  exit 1
fi
echo "signed, time-stamped, reported; no trace of the password"

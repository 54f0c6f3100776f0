#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it the way an installation uses it:
# unpacked into a scratch folder (nothing is installed on this machine), its contents and links,
# its maintainer scripts run against that folder, and a vnhost session from there.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -f build/package/*.deb
cpack --preset default >/dev/null
deb=$(ls build/package/vnsecopt_*.deb)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
lib="$root/usr/lib/vnsecopt"

fail() { echo "package-check: $*" >&2; exit 1; }

# Contents: what the host needs beside it, and nothing only the tests use.
for f in vnhost vnreg VnSecOpt.vrx VnSecOptRes.dll en-US/timesrvr.txt VnDigitalIdStore.dll \
         VnProviderCatalog.dll libvnwin32.so libvnclasslib.so libvnhostcore.so KrApplicationFrame.dll \
         VnHostRes.dll TaskDialogs.json DialogToolTips.txt help/SecurityOptions_SecurityOptionsDialog.html \
         VnSecurityDemo.json; do
  [ -e "$lib/$f" ] || fail "missing $f"
done
for f in "$root"/usr/share/man/man1/vnhost.1 "$root"/usr/share/man/man1/vnreg.1 \
         "$root"/usr/share/doc/vnsecopt/README.md; do
  [ -e "$f" ] || fail "missing ${f#"$root"}"
done
if find "$root" \( -name '*Test*' -o -name '*_tests' -o -name '*Bench' -o -name 'win32_*' \) | grep .; then
  fail "test or benchmark files in the package"
fi
for p in vnhost vnreg; do
  [ "$(readlink "$root/usr/bin/$p")" = "../lib/vnsecopt/$p" ] || fail "usr/bin/$p is not a relative link"
done
# Every binary looks for its libraries beside itself, never in the build tree.
while IFS= read -r f; do
  if file -b "$f" | grep -q '^ELF'; then
    runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
    case "$runpath" in "" | '$ORIGIN') ;; *) fail "${f#"$root"} has the run path $runpath" ;; esac
  fi
done < <(find "$lib" -type f)
grep -q '^Depends:.*fonts-dejavu-core' "$scratch/control/control" || fail "no dependency on the font"
grep -q '^Depends:.*libqt6widgets6' "$scratch/control/control" || fail "no library dependencies"

# The programs through their links, with a clean environment: nothing of the build tree.
run() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$@"; }
run "$root/usr/bin/vnhost" --version | grep -q '^vnhost (VnSecOpt) ' || fail "vnhost --version"
run "$root/usr/bin/vnhost" --help | grep -q -- '--script' || fail "vnhost --help"

# Post-install: the machine's folder and the machine's registration of the unpacked components.
machine="$root/var/lib/vnsecopt/registry"
run DPKG_ROOT="$root" sh "$scratch/control/postinst" configure
[ "$(stat -c %a "$machine")" = 755 ] || fail "the machine registry folder is not 0755"
reg() { run VN_MACHINE_REGISTRY_DIR="$machine" "$root/usr/bin/vnreg" "$@"; }
classes=$(reg query 'HKLM\Software\Classes\CLSID' /s)
grep -q 'DigitalIdStore\.dll' <<<"$classes" || fail "the digital-ID store is not registered"
grep -q 'ProviderCatalog\.dll' <<<"$classes" || fail "the provider catalogue is not registered"
# An upgrade configures again and registers again.
run DPKG_ROOT="$root" sh "$scratch/control/postinst" configure 1.0.0 >/dev/null

# A session from the unpacked tree: the module, its resources, the language folder, the demo data,
# and the host's task dialogs (their definitions and library).
cat >"$scratch/session.vnh" <<'VNH'
load VnSecOpt.vrx
expect status 0
reg add HKLM\Software\VnHost\R1\Applications\VnSecOpt /v AllowEncryption /d 1
run SECURITYOPTIONS
dialog 136
expect control 1014 items ["Password", "Digital Signatures"]
tab 1
expect control 1015 count 3
expect control 1017 item 2 DigiCert time-stamp service (http://timestamp.digicert.com)
click 2
dialog none
component json {"digitalIds": [{"subject": "Dana Expired", "issuer": "Demo Root", "serialNumber": "DA-09", "date": "2021-03-09", "usable": false}]}
answer task 1001
run SECURITYOPTIONS
dialog 136
tab 1
expect task 1 definition VnSignApp.DigitalIDNotAvailable
click 2
dialog none
VNH
run VN_REGISTRY_DIR="$scratch/registry" "$root/usr/bin/vnhost" --script "$scratch/session.vnh" \
  || fail "the vnhost session from the unpacked package failed"

# Remove keeps the machine's policy, purge takes it.
run DPKG_ROOT="$root" sh "$scratch/control/postrm" remove
[ -d "$machine" ] || fail "remove took the machine registry folder"
run DPKG_ROOT="$root" sh "$scratch/control/postrm" purge
[ ! -e "$root/var/lib/vnsecopt" ] || fail "purge left the machine registry folder"

echo "package-check: $(basename "$deb") is fine"

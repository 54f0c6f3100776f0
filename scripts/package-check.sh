#!/usr/bin/env bash
# Builds the Debian package from the default build and checks it as a distribution and an
# installation see it:
# - lintian (Debian's own checker): no error, no warning, no informational tag without an
#   override that gives its reason;
# - unpacked into a scratch folder: its contents, links and run paths, its maintainer scripts run
#   against that folder, and a vnhost session from there;
# - run as root, installed on this machine: the shipped demo and an everyday start by a throwaway
#   unprivileged user, an administrator's /etc/vnsecopt/timesrvr.txt listed by the dialog and kept
#   by an upgrade to a rebuilt package of a higher version; purged at the end, and the user
#   removed, so the machine is left as it was. It refuses when vnsecopt is there already.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -f build/package/*.deb
cpack --preset default >/dev/null
deb=$(ls build/package/vnsecopt_*.deb)

scratch=$(mktemp -d)
chmod 0755 "$scratch"
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"
lib="$root/usr/lib/vnsecopt"

fail() { echo "package-check: $*" >&2; exit 1; }

# lintian, as a distribution's reviewer runs it. Overridden tags (O:) are listed with their reasons;
# any other tag fails (lintian's own --fail-on counts shown overrides as tags).
status=0
lintian --display-info --show-overrides "$deb" >"$scratch/lintian" 2>&1 || status=$?
grep -v '^running with root privileges' "$scratch/lintian" || true
if [ "$status" -ne 0 ] || grep -q '^[EWI]: ' "$scratch/lintian"; then
  fail "lintian finds fault with the package (exit code $status)"
fi

# Contents: what the host needs beside it, and nothing only the tests use.
for f in vnhost vnreg vntsa make-nssdb.sh VnSecOpt.vrx VnSecOptRes.dll VnDigitalIdStore.dll \
         VnProviderCatalog.dll libvnwin32.so libvnclasslib.so libvnhostcore.so KrApplicationFrame.dll \
         VnHostRes.dll TaskDialogs.json DialogToolTips.txt help/SecurityOptions_SecurityOptionsDialog.html \
         VnSecurityDemo.json; do
  [ -e "$lib/$f" ] || fail "missing $f"
done
for f in "$root"/usr/share/man/man1/vnhost.1.gz "$root"/usr/share/man/man1/vnreg.1.gz \
         "$root"/usr/share/doc/vnsecopt/README.md "$root"/usr/share/doc/vnsecopt/copyright \
         "$root"/usr/share/doc/vnsecopt/changelog.gz "$root"/usr/share/vnsecopt/demo.vnh; do
  [ -e "$f" ] || fail "missing ${f#"$root"}"
done
# The configuration is in /etc, a conffile each, and the places the module and the components read
# are links to it.
for f in timesrvr.txt:en-US/timesrvr.txt VnTimeStampAnchors.pem:VnTimeStampAnchors.pem; do
  [ -f "$root/etc/vnsecopt/${f%%:*}" ] || fail "no /etc/vnsecopt/${f%%:*}"
  grep -qx "/etc/vnsecopt/${f%%:*}" "$scratch/control/conffiles" || fail "/etc/vnsecopt/${f%%:*} is no conffile"
  [ "$(readlink "$lib/${f#*:}")" = "/etc/vnsecopt/${f%%:*}" ] || fail "${f#*:} is no link to /etc/vnsecopt"
done
grep -q 'add the root certificates' "$root/etc/vnsecopt/VnTimeStampAnchors.pem" || fail "the anchors file says not how to add certificates"
[ ! -e "$root/usr/bin/vntsa" ] || fail "the demo's time-stamp service is on the PATH"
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
! grep -q '^Depends:.*libqt6test' "$scratch/control/control" || fail "a test library is needed at run time"
grep -q '^Recommends:.*libnss3-tools' "$scratch/control/control" || fail "libnss3-tools is not recommended"

# The programs through their links, with a clean environment: nothing of the build tree.
run() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$@"; }
version=$(dpkg-deb -f "$deb" Version)
for p in vnhost vnreg; do
  [ "$(run "$root/usr/bin/$p" --version)" = "$p (VnSecOpt) $version" ] || fail "$p --version is not the package's"
done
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
# The language folder's list is a link to the installed /etc, which an unpacked tree has not: the
# variable names the unpacked file.
run VN_REGISTRY_DIR="$scratch/registry" KRMXSIGTIMESRVR="$root/etc/vnsecopt/timesrvr.txt" \
  "$root/usr/bin/vnhost" --script "$scratch/session.vnh" \
  || fail "the vnhost session from the unpacked package failed"

# Remove keeps the machine's policy, purge takes it.
run DPKG_ROOT="$root" sh "$scratch/control/postrm" remove
[ -d "$machine" ] || fail "remove took the machine registry folder"
run DPKG_ROOT="$root" sh "$scratch/control/postrm" purge
[ ! -e "$root/var/lib/vnsecopt" ] || fail "purge left the machine registry folder"

# ---- installed on this machine ----
if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: $(basename "$deb") is fine unpacked; the installation check needs root and is skipped"
  exit 0
fi
if dpkg-query -W -f='${Status}' vnsecopt 2>/dev/null | grep -q installed || [ -e /etc/vnsecopt ] ||
  [ -e /var/lib/vnsecopt ]; then
  fail "vnsecopt is installed here already: the installation check would change it (dpkg --purge vnsecopt first)"
fi

# The rebuilt package of a higher version, for the upgrade: the same source in a build of its own.
upgrade_version="$version.1"
cmake -S . -B build-package-upgrade -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_VERSION="$upgrade_version" \
  -DVN_BUILD_TESTS=OFF -DVN_BUILD_BENCH=OFF >/dev/null
cmake --build build-package-upgrade -j "$(nproc)" >/dev/null
(cd build-package-upgrade && rm -f vnsecopt_*.deb && cpack -G DEB >/dev/null)
upgrade=$(ls build-package-upgrade/vnsecopt_"$upgrade_version"_*.deb)

# A throwaway user with a home of its own in the scratch folder.
user="vnck$$"
useradd -M -d "$scratch/user" -s /bin/sh "$user"
cleanups+=("userdel '$user'")
mkdir -p "$scratch/user" && chown "$user:" "$scratch/user"
as_user() {
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$scratch/user" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    "$@" </dev/null
}

cleanups+=("! dpkg-query -W vnsecopt >/dev/null 2>&1 || dpkg --purge vnsecopt >/dev/null")
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" </dev/null >/dev/null || fail "dpkg -i failed"
[ "$(stat -c %a /var/lib/vnsecopt/registry)" = 755 ] || fail "the installed machine registry folder is not 0755"

# A user may not register the components for the machine: told so, with its own exit code.
set +e
denied=$(as_user vnhost --register-components 2>&1)
code=$?
set -e
if [ "$code" != 3 ] || ! grep -q 'needs root' <<<"$denied"; then
  fail "register-components by a user: exit $code, $denied"
fi

# The shipped demo, from where it is installed.
as_user vnhost --script /usr/share/vnsecopt/demo.vnh --shot "$scratch/user/shots" >"$scratch/demo.log" 2>&1 ||
  { cat "$scratch/demo.log" >&2; fail "the installed demo failed"; }
ls "$scratch/user/shots"/*.png >/dev/null 2>&1 || fail "the installed demo saved no pictures"

# An everyday start: the user's own certificate database (made with the installed tool), vnhost
# with the module at the prompt, the server list as the administrator edited it.
as_user /usr/lib/vnsecopt/make-nssdb.sh "$scratch/user/.pki/nssdb" || fail "make-nssdb.sh failed as a user"
printf '%s\n%s\n' '; edited by the administrator' 'Corporate time-stamp service (http://tsa.corp.test/)' \
  >/etc/vnsecopt/timesrvr.txt
everyday() {
  printf 'SECURITYOPTIONS\nprint control 1017 items\nclick 2\nQUIT\n' >"$scratch/everyday.txt"
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$scratch/user" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    vnhost --load VnSecOpt.vrx <"$scratch/everyday.txt" 2>&1
}
listed=$(everyday) || fail "an everyday start of vnhost failed: $listed"
grep -q '"Corporate time-stamp service (http://tsa.corp.test/)"' <<<"$listed" ||
  fail "the dialog does not list the administrator's server list: $listed"

# The upgrade keeps the administrator's list, and the dialog still shows it.
DEBIAN_FRONTEND=noninteractive dpkg -i "$upgrade" </dev/null >/dev/null || fail "the upgrade failed"
[ "$(dpkg-query -W -f='${Version}' vnsecopt)" = "$upgrade_version" ] || fail "the upgrade did not install"
[ "$(as_user vnhost --version)" = "vnhost (VnSecOpt) $upgrade_version" ] || fail "vnhost is not the upgrade's"
grep -q 'Corporate time-stamp service' /etc/vnsecopt/timesrvr.txt || fail "the upgrade replaced the edited list"
listed=$(everyday) || fail "vnhost failed after the upgrade: $listed"
grep -q '"Corporate time-stamp service (http://tsa.corp.test/)"' <<<"$listed" ||
  fail "after the upgrade the dialog does not list the administrator's server list"

# Purge takes the configuration and the machine's registry.
dpkg --purge vnsecopt >/dev/null
if [ -e /etc/vnsecopt ] || [ -e /var/lib/vnsecopt ]; then fail "purge left /etc/vnsecopt or /var/lib/vnsecopt"; fi

echo "package-check: $(basename "$deb") is fine, installed, upgraded to $upgrade_version and purged"

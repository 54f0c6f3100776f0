#!/usr/bin/env bash
# Sets up, builds, and starts vnhost with the Security Options module loaded and a demo set up:
# the encryption policy allows the Password page, the components serve demo digital IDs and
# providers, and the time-server list starts with a local time-stamp service (vntsa, stopped at exit).
#
# With a display: the host's window opens; type SECURITYOPTIONS on its command line (or here).
# Without one: the demo script docs/demo.vnh walks through the dialog offscreen and saves a
# screenshot of every dialog in build/demo-shots; then, on a terminal, the prompt stays open.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin=build/bin
export VN_REGISTRY_DIR="${VN_REGISTRY_DIR:-$PWD/build/demo-registry}"
"$bin/vnreg" add 'HKLM\Software\VnHost\R1\Applications\VnSecOpt' /v AllowEncryption /t REG_SZ /d 1 /f >/dev/null
# The real digital-ID store's demo database (made once): a CA and three IDs.
bash scripts/make-nssdb.sh build/demo-nssdb
"$bin/vnreg" add 'HKCU\Software\VnHost\Components' /v CertificateDatabase /t REG_SZ /d "sql:$PWD/build/demo-nssdb" /f >/dev/null

# The local time-stamp service for the demo: first in the demo's server list, its CA trusted.
tsa=build/demo-tsa
mkdir -p "$tsa" && rm -f "$tsa/port"
"$bin/vntsa" --port 0 --port-file "$tsa/port" --ca-out "$tsa/ca.pem" >/dev/null &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$tsa/port" ] && break; sleep 0.05; done
{ echo "Local demo time-stamp service (http://127.0.0.1:$(cat "$tsa/port")/)"; grep -v '^;' "$bin/en-US/timesrvr.txt"; } >"$tsa/timesrvr.txt"
export KRMXSIGTIMESRVR="$PWD/$tsa/timesrvr.txt"
"$bin/vnreg" add 'HKCU\Software\VnHost\Components' /v TimeStampAnchors /t REG_SZ /d "$PWD/$tsa/ca.pem" /f >/dev/null

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "vnhost: type SECURITYOPTIONS (here or on the window's command line); QUIT ends."
  "$bin/vnhost" --registry "$VN_REGISTRY_DIR" --load "$bin/VnSecOpt.vrx"
  exit
fi

echo "No display: running docs/demo.vnh offscreen."
rm -rf build/demo-shots
"$bin/vnhost" --script docs/demo.vnh --shot build/demo-shots
echo "Screenshots of each dialog as it opened: build/demo-shots/"
ls build/demo-shots
if [ -t 0 ]; then
  echo "vnhost prompt (offscreen): SECURITYOPTIONS opens the dialog; script instructions such as"
  echo "'tab 1', 'click 1' act on it (docs/vnhost.md). QUIT ends."
  "$bin/vnhost" --registry "$VN_REGISTRY_DIR" --load "$bin/VnSecOpt.vrx"
fi

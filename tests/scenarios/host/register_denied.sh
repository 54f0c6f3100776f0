#!/usr/bin/env bash
# register_denied.sh VNHOST: --register-components by a user who may not write the machine's
# registry says that it needs root and exits 3, writing nothing.
set -euo pipefail
vnhost=$1
machine=$(mktemp -d "${TMPDIR:-/tmp}/vn-machine-XXXXXX")
trap 'chmod -R u+w "$machine"; rm -rf "$machine"' EXIT
chmod 0755 "$machine"
if [ "$(id -u)" -eq 0 ]; then
  # Root may write anything: run as nobody, as a user would.
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  "${as_user[@]}" test -x "$vnhost" || { echo "the build tree is not usable by nobody"; exit 77; }
else
  as_user=()
  chmod 0555 "$machine"
fi
set +e
out=$("${as_user[@]}" env -u VN_REGISTRY_DIR HOME=/nonexistent VN_MACHINE_REGISTRY_DIR="$machine" \
  "$vnhost" --register-components 2>&1)
code=$?
set -e
echo "$out"
[ "$code" -eq 3 ] || { echo "exit code $code, expected 3" >&2; exit 1; }
grep -q "needs root: access to the machine's registry is denied" <<<"$out" || { echo "no word of root" >&2; exit 1; }
[ -z "$(ls -A "$machine")" ] || { echo "it wrote the machine's folder" >&2; exit 1; }

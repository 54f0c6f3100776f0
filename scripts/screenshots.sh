#!/usr/bin/env bash
# Takes the README's pictures on the real-display tier: the journey of tests/realx/journey.py on Xvfb,
# each window as the X server's screen shows it, into docs/images. Needs a build (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
# The test environment: its own HOME, registry and certificate database, nothing of the user's.
bash tests/support/isolated.sh /usr/bin/python3 tests/realx/journey.py build/bin --shots "$shots"
for picture in password-page digital-signatures-page advanced-options confirm-password signature-report host-window; do
  cp "$shots/$picture.png" "docs/images/$picture.png"
done
echo "docs/images: the pictures of this run"

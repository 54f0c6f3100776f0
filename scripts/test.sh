#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize: the same under AddressSanitizer (with leak
# checking) and UndefinedBehaviorSanitizer, in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--sanitize" ]; then preset=sanitize; fi

bash scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"

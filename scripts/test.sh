#!/usr/bin/env bash
# Sets up, builds and runs every test. With --sanitize: the same under AddressSanitizer (with leak
# checking) and UndefinedBehaviorSanitizer, in build-sanitize/. With --real-display: the real-display
# tier alone (vnhost on Xvfb with a window manager, X key events, the server's pictures; ctest -L realx),
# which the other two runs leave out.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
select=(-LE realx)
case "${1:-}" in
--sanitize) preset=sanitize ;;
--real-display) select=(-L realx) ;;
esac

bash scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)" "${select[@]}"

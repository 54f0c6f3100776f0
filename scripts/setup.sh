#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config binutils
  qt6-base-dev libsqlite3-dev libzip-dev libssl-dev libnss3-tools libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core xvfb xauth
  openbox xdotool x11-utils libx11-6 python3 dbus at-spi2-core python3-pyatspi desktop-file-utils
  dpkg-dev file lintian man-db
  libnss3-dev softhsm2 faketime
  zip unzip time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Installing packages needs root: run  su -c 'bash scripts/setup.sh'  (there is no sudo here)." >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

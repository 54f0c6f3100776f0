#!/usr/bin/env bash
# Runs one test with a HOME, XDG_DATA_HOME, XDG_CACHE_HOME and registry folder of its own, removed afterwards, so
# that no test reads or writes the user's own files (their registry, certificate database, ...).
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/vntest-XXXXXX") || exit 125
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home/.local/share" "$dir/home/.cache" "$dir/registry"
export HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" VN_REGISTRY_DIR="$dir/registry"
"$@"

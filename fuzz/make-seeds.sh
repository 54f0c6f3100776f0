#!/usr/bin/env bash
# Writes seed inputs for one fuzz target into a folder: make-seeds.sh TARGET DIR. The reader's seeds
# are larger than its 64 KiB block, so that lines, escapes and multi-byte characters cross a block
# boundary from the first run on; the components' seeds are the demo data and a longer file; the
# drawing targets write theirs themselves (FUZZ_BIN: their folder, build-fuzz/bin by default).
set -euo pipefail
target=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"

# COUNT copies of LINE, whose backslash escapes (printf %b) are turned into bytes.
repeat() {
  local line=$1 count=$2 i out=
  for ((i = 0; i < count; ++i)); do out+=$line; done
  printf '%b' "$out"
}

case "$target" in
fuzz_textlinereader)
  # ANSI with escapes and CR LF: 2,600 lines of 27 bytes, about 70 KB.
  repeat 'Server \\u+00e9 (tsa.test)\r\n' 2600 >"$dir/ansi-escapes.txt"
  # UTF-8 with a mark; the 3-byte characters fall across the block boundary at some line.
  { printf '\xEF\xBB\xBF'; repeat 'Zeitstempel \xE2\x82\xAC (ts.example)\n' 2400; } >"$dir/utf8-mark.txt"
  # UTF-16 little-endian with a mark, about 88 KB.
  { printf '\xFF\xFE'; repeat 'T\0S\0A\0 \0(\0t\0s\0a\0)\0\r\0\n\0' 4000; } >"$dir/utf16le-mark.txt"
  # Lines longer than the reader's line buffer, then a Ctrl-Z.
  { repeat x 70000; printf '\n;comment\n\x1Aafter\n'; } >"$dir/long-line.txt"
  ;;
fuzz_digitalidstore | fuzz_providercatalog)
  cp "$here/../platform/components/data/demo-data.json" "$dir/demo-data.json"
  {
    printf '{"digitalIds": ['
    for ((i = 0; i < 200; ++i)); do
      printf '%s{"subject": "Id %d", "issuer": "CA", "serialNumber": "%04X", "date": "2029-06-%02d", "usable": %s}' \
        "$([ $i -gt 0 ] && echo ,)" $i $i $((i % 28 + 1)) "$([ $((i % 3)) -eq 0 ] && echo false || echo true)"
    done
    printf '], "timeServers": {"none": true, "servers": {"tsa.example.test": true, "TSA.Example.Test": false}, "otherwise": false},'
    printf ' "providers": [{"providerType": 1, "providerName": "P", "algorithmId": 26625, "minKeyLength": 40,'
    printf ' "maxKeyLength": 4294967296, "defaultKeyLength": 1e3, "default": true}], "fail": ["IsSameProvider", 5]}\n'
  } >"$dir/many-ids.json"
  ;;
fuzz_drawingfile | fuzz_passwordcms | fuzz_signaturecheck)
  # Real saved drawings (or their parts), written by the target itself with the library it fuzzes.
  VN_WRITE_SEEDS="$dir" "${FUZZ_BIN:-$here/../build-fuzz/bin}/$target"
  ;;
esac

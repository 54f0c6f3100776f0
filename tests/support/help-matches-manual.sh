#!/usr/bin/env bash
# help-matches-manual.sh PAGE SECTION COMMAND...: the option list that COMMAND prints (its --help
# or an operation's /?) holds the same entries, term for term and text for text, as the manual
# page PAGE shows under SECTION (a section, or a subsection whose title begins with it), as man
# renders it. Both come from one table; this catches a page or a help text that left it.
set -euo pipefail
page=$1 section=$2
shift 2

# "term<TAB>text", whitespace squeezed, one entry a line.
help_entries() {
  awk '
    function flush() { if (term != "") { gsub(/ +/, " ", text); sub(/ $/, "", text); print term "\t" text } term = ""; text = "" }
    # (mawk has no interval expressions: the indent is measured.)
    { indent = match($0, /[^ ]/) - 1 }
    indent >= 2 && indent <= 6 && /^ +[-\/]/ {
      flush(); line = substr($0, indent + 1)
      if (match(line, /  +/)) { term = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH) }
      else { term = line; text = "" }
      next
    }
    indent >= 7 && term != "" { text = text " " substr($0, indent + 1); next }
    { flush() }
    END { flush() }'
}

man_entries() {
  awk -v section="$section" '
    function flush() {
      # A short term shares its line with the text, which starts in the text column.
      if (pending != "") { term = substr(pending, 1, 7); text = substr(pending, 8); sub(/ +$/, "", term) }
      if (term != "") { gsub(/ +/, " ", text); sub(/^ /, "", text); sub(/ $/, "", text); print term "\t" text }
      pending = ""; term = ""; text = ""
    }
    # The section begins at its title and ends at the next title of the same or a higher level.
    !inside && ($0 == section || index($0, "   " section " ") == 1) { inside = 1; level = ($0 == section) ? 0 : 3; next }
    !inside { next }
    /^[^ ]/ || (level == 3 && /^   [^ ]/) { flush(); exit }
    /^       [-\/]/ { flush(); pending = substr($0, 8); next }
    /^              [^ ]/ && (pending != "" || term != "") {
      if (pending != "") { term = pending; pending = "" }
      text = text " " substr($0, 15)
      next
    }
    /^ *$/ { next }
    { flush() }
    END { flush() }'
}

expected=$(MANWIDTH=2000 man -l "$page" 2>/dev/null | man_entries)
actual=$("$@" | help_entries)
if [ -z "$expected" ]; then
  echo "no entries under $section in $page" >&2
  exit 1
fi
if [ "$expected" != "$actual" ]; then
  echo "$* disagrees with $page ($section): < manual page, > help" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "$(wc -l <<<"$expected") entries of $section agree"

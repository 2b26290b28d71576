#!/bin/sh
# Writes the vendor table "oui.tsv" (one "PREFIX<TAB>Vendor" line per 24-bit block) from the IEEE
# MA-L registry text that Debian's ieee-data package installs. Run by the build; the table is
# written beside the target first and moved into place, so a failed run leaves no half table.
# Usage: make-oui-table.sh /usr/share/ieee-data/oui.txt OUTPUT
set -eu
registry=$1
output=$2
mkdir -p "$(dirname "$output")"
LC_ALL=C awk '
  /\(base 16\)/ {
    sub(/\r$/, "")
    prefix = $0
    sub(/[ \t].*$/, "", prefix)
    name = $0
    sub(/^[^\t]*\t+/, "", name)
    sub(/[ \t]+$/, "", name)
    if (prefix ~ /^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$/ && name != "") {
      print prefix "\t" name
    }
  }
' "$registry" > "$output.tmp"
# An empty table means the registry's layout changed; fail the build rather than ship it.
[ -s "$output.tmp" ] || { echo "make-oui-table: no entries read from $registry" >&2; rm -f "$output.tmp"; exit 1; }
mv "$output.tmp" "$output"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every release artefact in a folder carries the project's licence, the very
# text of LICENSE, where its users look for it:
#   each .deb      usr/share/doc/<package>/copyright, in Debian's
#                  machine-readable format, its files under MIT and the
#                  MIT paragraph holding the whole text
#   each .zip      a LICENSE.txt
#   the .tar.gz    LICENSE at its top
# The setup program is checked where it is installed (setup_test.sh).
#
#   tests/package/licence_test.sh PACKAGES_FOLDER
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
licence=$ROOT/LICENSE
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failed=1
}

# Fails unless the file given holds the licence's text, byte for byte.
same_as_licence() {
  local file=$1 what=$2
  cmp -s "$licence" "$file" || fail "$what is not the text of LICENSE"
}

# The text of a copyright file's stand-alone License: MIT paragraph (one
# with no other field), unfolded: each line's leading space dropped, and a
# lone "." read as the empty line it stands for.
licence_paragraph_text() {
  awk 'BEGIN { RS = ""; FS = "\n" }
    $1 == "License: MIT" { for (i = 2; i <= NF; i++) if ($i ~ /^[^ ]/) next
      for (i = 2; i <= NF; i++) { line = substr($i, 2); print (line == "." ? "" : line) }
      found = 1 }
    END { exit !found }' "$1"
}

kinds_seen=
for artefact in "$out"/*.deb "$out"/*.zip "$out"/*.tar.gz; do
  [ -f "$artefact" ] || continue
  name=$(basename "$artefact")
  case $name in
    *.deb)
      kinds_seen+=" deb"
      package=$(dpkg-deb -f "$artefact" Package)
      root=$work/$package
      dpkg-deb -x "$artefact" "$root"
      copyright=$root/usr/share/doc/$package/copyright
      if [ ! -f "$copyright" ]; then
        fail "$name has no /usr/share/doc/$package/copyright"
        continue
      fi
      head -n1 "$copyright" | grep -qxF \
        'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$name's copyright is not in Debian's machine-readable format"
      # The paragraph for all files names the licence.
      awk 'BEGIN { RS = ""; FS = "\n" } $1 == "Files: *" && /\nLicense: MIT(\n|$)/ { found = 1 }
        END { exit !found }' "$copyright" || fail "$name's copyright does not put its files under MIT"
      if licence_paragraph_text "$copyright" >"$work/$package.licence"; then
        same_as_licence "$work/$package.licence" "the MIT paragraph of $name's copyright"
      else
        fail "$name's copyright has no stand-alone License: MIT paragraph"
      fi
      ;;
    *.zip)
      kinds_seen+=" zip"
      entry=$(unzip -Z1 "$artefact" | grep -E '(^|/)LICENSE\.txt$' || true)
      if [ "$(grep -c . <<<"$entry")" -ne 1 ]; then
        fail "$name holds no single LICENSE.txt${entry:+: $entry}"
        continue
      fi
      unzip -p "$artefact" "$entry" >"$work/zip.licence"
      same_as_licence "$work/zip.licence" "$name's $entry"
      ;;
    *.tar.gz)
      kinds_seen+=" tar.gz"
      # The folder the archive unpacks into, from its whole listing (head
      # would cut tar off).
      top=$(tar -tzf "$artefact")
      top=${top%%/*}
      if tar -xzf "$artefact" -C "$work" "$top/LICENSE" 2>/dev/null; then
        same_as_licence "$work/$top/LICENSE" "$name's $top/LICENSE"
      else
        fail "$name has no $top/LICENSE"
      fi
      ;;
  esac
done

# A folder missing a kind of artefact would pass unseen.
for kind in deb zip tar.gz; do
  [[ " $kinds_seen " == *" $kind "* ]] || fail "no .$kind in $out to check"
done
exit "$failed"

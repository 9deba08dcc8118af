#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows program's resources, read back from the .exe with wrestool:
# the version fields Explorer shows, the icon's sizes, and the manifest.
#
#   tests/windows/resources_test.sh TEAPOT-VIEWER.exe VERSION
set -euo pipefail
exe=$1 version=$2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The version's strings. The resource is UTF-16 with each key and value
# ended by a NUL; the binary lengths before a key may print as stray
# characters on the key's line, so keys are matched at the line's end.
strings=$(wrestool -x --raw --type=16 "$exe" | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n' |
  grep -v '^$')
field() {
  awk -v key="$1" 'found { print; exit } substr($0, length($0) - length(key) + 1) == key { found = 1 }' \
    <<<"$strings"
}
while IFS='|' read -r key expected; do
  actual=$(field "$key")
  [ "$actual" = "$expected" ] || fail "$key is '$actual', not '$expected'"
done <<EOT
ProductName|teapot-viewer
ProductVersion|$version
FileVersion|$version
FileDescription|Interactive wireframe teapot viewer
CompanyName|teapot-viewer developers
LegalCopyright|Copyright 2026 the teapot-viewer developers
OriginalFilename|teapot-viewer.exe
EOT

# The version in numbers (VS_FIXEDFILEINFO, after its signature), which
# Explorer shows as the file version: major and minor in the high word, patch
# and tweak in the low one.
IFS=. read -r major minor patch tweak <<<"$version"
expected=$(printf '%08x %08x %08x %08x' $(((major << 16) | ${minor:-0})) \
  $(((${patch:-0} << 16) | ${tweak:-0})) $(((major << 16) | ${minor:-0})) \
  $(((${patch:-0} << 16) | ${tweak:-0})))
fixed=$(wrestool -x --raw --type=16 "$exe" | od -An -v -tx4 -w4 | tr -d ' ' |
  sed -n '/^feef04bd$/{n;n;p;n;p;n;p;n;p;q}' | tr '\n' ' ')
[ "$fixed" = "$expected " ] || fail "the file and product version numbers are $fixed, not $expected"

# The icon freeglut gives the window, in every size Windows asks for.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wrestool -x --type=14 --name=GLUT_ICON -o "$work/icon.ico" "$exe" || fail "no GLUT_ICON icon"
sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32 .*/\1x\2/p' |
  tr '\n' ' ')
[ "$sizes" = "16x16 24x24 32x32 48x48 64x64 128x128 256x256 " ] ||
  fail "GLUT_ICON holds $sizes, not 16 to 256 pixels in 32 bits"
# Explorer shows the first icon group: it must be the same one.
first=$(wrestool -l --type=14 "$exe" | head -n1)
[[ $first == *"--name='GLUT_ICON'"* ]] || fail "the first icon group is not GLUT_ICON: $first"

# One manifest, naming Windows 10 and 11 and the DPI handling.
manifest=$(wrestool -x --raw --type=24 "$exe")
[ "$(wrestool -l --type=24 "$exe" | wc -l)" -eq 1 ] || fail "not exactly one manifest"
for expected in '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
  '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>' \
  '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'; do
  grep -qF "$expected" <<<"$manifest" || fail "the manifest lacks $expected"
done

exit "$failed"

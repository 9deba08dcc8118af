#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The setup program under Wine: one silent install and one silent uninstall.
# The install puts the program's files into Program Files, a shortcut into
# the Start menu of all users and the uninstall key into the 64-bit registry
# (read with reg query), and its LICENSE.txt is the project's LICENSE; the
# installed program opens its window and quits with status 0 on Escape. The
# uninstall then leaves no file, shortcut or registry key of the setup's
# making.
#
#   tests/windows/setup_test.sh SETUP.exe VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
setup=$1 version=$2

installed="$WINEPREFIX/drive_c/Program Files/teapot-viewer"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/teapot-viewer.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\teapot-viewer'

# The prefix's files (less the temporary folders, where the uninstaller runs
# a copy of itself that Windows removes at the next start) and the registry
# keys that name the program.
snapshot() {
  wine_settles
  (cd "$WINEPREFIX/drive_c" && find . -ipath '*/temp' -prune -o -print | sort)
  grep -ahi '^\[.*teapot' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed 's/\] [0-9]*$/]/' |
    sort || true
}

# One value of the uninstall key, as reg query prints it.
registry_value() {
  "${wine_again[@]}" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

snapshot >"$work/before"
say "== the setup program, silently: $(basename "$setup")"
"${wine_again[@]}" "$setup" /S || fail "the setup program ended with status $?"
wine_settles

for file in teapot-viewer.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt uninstall.exe; do
  [ -f "$installed/$file" ] || fail "the setup did not install $file"
done
# The licence the user installs under is the project's, word for word.
cmp -s "$ROOT/LICENSE" "$installed/LICENSE.txt" ||
  fail "the installed LICENSE.txt is not the text of LICENSE"
[ -f "$shortcut" ] || fail "no Start menu shortcut at $shortcut"
# Shortcuts hold their target's path in UTF-16.
tr -d '\0' <"$shortcut" | grep -aqF 'C:\Program Files\teapot-viewer\teapot-viewer.exe' ||
  fail "the shortcut does not start C:\\Program Files\\teapot-viewer\\teapot-viewer.exe"

# The installed apps' entry. reg.exe is the 64-bit one, so this is the
# registry's 64-bit view, where Windows lists 64-bit programs.
while read -r name expected; do
  actual=$(registry_value "$name")
  [ "$actual" = "$expected" ] || fail "$name is '$actual', not '$expected'"
done <<EOT
DisplayName teapot-viewer $version
DisplayVersion $version
Publisher teapot-viewer developers
DisplayIcon C:\\Program Files\\teapot-viewer\\teapot-viewer.exe,0
UninstallString "C:\\Program Files\\teapot-viewer\\uninstall.exe"
QuietUninstallString "C:\\Program Files\\teapot-viewer\\uninstall.exe" /S
EOT
# In KiB: at least what the installed files take.
size=$(registry_value EstimatedSize)
files=$(du -k --apparent-size -s "$installed" | cut -f1)
[[ $size == 0x* ]] && [ $((size)) -ge $((files * 9 / 10)) ] ||
  fail "EstimatedSize is '$size' for $files KiB of files"

say "== the installed program"
run_viewer_tests "$installed" "$STARTS_AND_QUITS"

say "== the uninstaller, silently"
"${wine_again[@]}" 'C:\Program Files\teapot-viewer\uninstall.exe' /S || fail "the uninstaller ended with status $?"
snapshot >"$work/after"
left=$(comm -13 "$work/before" "$work/after")
[ -z "$left" ] || fail "the uninstall left behind what the setup made:
$left"
"${wine_again[@]}" reg query "$key" >/dev/null 2>&1 && fail "the uninstall key is still there"

exit "$failed"

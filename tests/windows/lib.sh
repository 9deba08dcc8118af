# SPDX-License-Identifier: MIT
# What the tests of the Windows release artefacts share: the Windows build's
# Wine (scripts/lib/windows.sh), and the viewer's end-to-end tests run
# against a given teapot-viewer.exe.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
. "$ROOT/scripts/lib/windows.sh"

wine=$WINDOWS_BUILD_DIR/wine
# For a program that may run twice: once more if Wine fails it in a way of
# its own (wine.in). Not the viewer, which a test drives.
wine_again=("$wine" --again-after-wine-fault)
wineserver=$(wineserver_command)
# No Linux menu entries from the Start menu shortcuts the tests make.
export WINEDLLOVERRIDES=winemenubuilder.exe=d

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  say "FAIL: $*"
  failed=1
}

# Waits until every Wine program has ended and the server has written the
# registry to the prefix's files.
wine_settles() {
  "$wineserver" -w
}

# Runs the end-to-end tests named by a GoogleTest filter against the
# teapot-viewer.exe in the given folder, under Wine. The folder is reached
# through a link, since the tests' command is split at spaces and the
# folder may have some ("Program Files").
run_viewer_tests() {
  local folder=$1 filter=$2 link
  link=$(mktemp -u "$work/viewer.XXXXXX")
  ln -s "$folder" "$link"
  wine_settles
  TEAPOT_VIEWER_COMMAND="$wine $link/teapot-viewer.exe" run_gtest_again_after_wine_fault \
    "$BUILD_DIR/tests/viewer/viewer_e2e_tests" --gtest_brief=1 --gtest_filter="$filter" ||
    fail "the end-to-end tests ($filter) against $folder/teapot-viewer.exe"
  rm "$link"
  wine_settles
}

# Opening the window, its size and title, and quitting with status 0 on
# Escape: what any copy of the program must do wherever it was put.
STARTS_AND_QUITS='Viewer.OpensItsWindowAndEndsQuietlyOnClose:Keys/QuitKey.EndsTheViewerWithStatusZero/Escape'

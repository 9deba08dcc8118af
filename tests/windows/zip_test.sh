#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The viewer's zip holds the program, its README, its licence and the
# notices of the code linked into it, and the program runs from a folder
# with no other file in it.
#
#   tests/windows/zip_test.sh TEAPOT-VIEWER.zip
set -euo pipefail
. "$(dirname "$0")/lib.sh"
zip=$1

listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listing" = "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt teapot-viewer.exe " ] ||
  fail "$(basename "$zip") holds $listing"

mkdir "$work/alone"
unzip -q -j "$zip" teapot-viewer.exe -d "$work/alone"
run_viewer_tests "$work/alone" "$STARTS_AND_QUITS"

exit "$failed"

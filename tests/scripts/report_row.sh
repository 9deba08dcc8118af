# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the scripts' tests that run a table of cases: one row's verdict.
#
#   report_row NAME OUTPUT [PROBLEM ...] || failed=1
#
# With no problem it prints "ok   NAME". Otherwise it prints "FAIL NAME:",
# each problem, and the row's output indented beneath, so that a failing
# row shows what the script under test said; and it returns 1.
report_row() {
  local name=$1 output=$2
  shift 2
  if [ $# -eq 0 ]; then
    printf 'ok   %s\n' "$name"
    return 0
  fi
  printf 'FAIL %s:\n' "$name"
  printf '  %s\n' "$@"
  printf '%s\n' "$output" | sed 's/^/    | /'
  return 1
}

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/gates/docs passes on the files as they are and says so, and fails
# on each fault below, made in a copy of the files the gate reads; its report
# must name the fault. A gate that passes everything, or fails everything,
# fails this test.
#
#   docs_gate_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file @ sed script that makes the fault @ what the gate's report must hold
# shellcheck disable=SC2016 # the backquotes are Markdown's
cases=(
  'viewer/teapot-viewer.1.in@/^\.SH NAME$/a .PP@PP after SH'
  "viewer/teapot-viewer.1.in@s/^\\.SH EXIT STATUS\$/.SH EXIT STATUS\\n.BOGUS/@macro 'BOGUS' not defined"
  'docs/USING.md@/^<!-- end of keys -->$/d@no table marked <!-- keys -->'
  'docs/USING.md@s/| Do nothing\. |/| Do nothing ✓ |/@no troff name for a character'
  'textout/textout_write.3@/^\.SH NAME$/a .PP@PP after SH'
  'viewer/teapot-viewer.desktop@s/^Comment=/Coment=/@Coment'
  'scripts/lib/common.sh@$a FAULT_PACKAGES=(zip)@(add a row): zip'
  'scripts/gates/format@$a GATE_PACKAGES=(\n  zip  # a (bracketed) reason\n)@(add a row): zip'
  'scripts/valgrind-viewer@s/^install_run_packages valgrind$/install_run_packages valgrind zip/@(add a row): zip'
  'docs/DEVELOPING.md@s/^| `unzip` |/| `unzip`, `no-such-package` |/@(remove it there): no-such-package'
  'docs/DEVELOPING.md@/^<!-- packages -->$/d@no table marked <!-- packages -->'
)

# A copy of what the gate reads, beside its own scripts.
fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/viewer" "$work/tree/textout"
  cp -r "$source_dir/scripts" "$source_dir/docs" "$work/tree/"
  cp "$source_dir/viewer/teapot-viewer.1.in" "$source_dir/viewer/manual_page.cmake" \
    "$source_dir/viewer/teapot-viewer.desktop" "$work/tree/viewer/"
  cp "$source_dir/textout/textout_write.3" "$work/tree/textout/"
}

fresh_copy
if ! "$work/tree/scripts/gates/docs" >"$work/report" 2>&1 ||
  [ "$(tail -n 1 "$work/report")" != "== the docs gate passed" ]; then
  echo "the gate does not pass, saying so, on the files as they are:"
  cat "$work/report"
  exit 1
fi

failures=0
for entry in "${cases[@]}"; do
  IFS=@ read -r file edit expected <<<"$entry"
  fresh_copy
  sed -i "$edit" "$work/tree/$file"
  if cmp -s "$source_dir/$file" "$work/tree/$file"; then
    echo "FAIL: the fault '$edit' changed nothing in $file"
    failures=$((failures + 1))
  elif "$work/tree/scripts/gates/docs" >"$work/report" 2>&1; then
    echo "FAIL: the gate passed with '$edit' in $file"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" "$work/report" || ! grep -qx '== the docs gate failed:' "$work/report"; then
    echo "FAIL: with '$edit' in $file the gate failed, but its report lacks: $expected"
    cat "$work/report"
    failures=$((failures + 1))
  else
    echo "ok: '$edit' in $file"
  fi
done
[ "$failures" -eq 0 ]

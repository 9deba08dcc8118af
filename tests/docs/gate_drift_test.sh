#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/gates/docs passes on the files as they are, and fails on each drift
# below, made in a copy of the files the gate reads; its report must name
# what drifted. A gate that passes everything, or fails everything, fails
# this test.
#
#   gate_drift_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file @ sed script that makes the drift @ what the gate's report must hold
# shellcheck disable=SC2016 # the backquotes are Markdown's
cases=(
  'viewer/teapot-viewer.1@s/^\.B r$/.B R/@+R: Switch between'
  'viewer/teapot-viewer.1@/^\.BR Escape/s/ ", " Q//@+Escape, q: Quit'
  'viewer/teapot-viewer.1@s/by 5\\(de, with no limit/by 10\\(de, with no limit/@by 10°, with no limit'
  'viewer/teapot-viewer.1@/^Mouse buttons$/{N;d}@-Mouse buttons: Do nothing.'
  'viewer/teapot-viewer.1@s/of more than 65535/of more than 32767/@+-geometry geometry:'
  'viewer/teapot-viewer.1@s/^\.SH KEYS$/.SH KEYBOARD/@no section KEYS'
  'README.md@s/no nearer than 2 units\. |/no nearer than 1 unit. |/@no nearer than 1 unit.'
  'README.md@/^<!-- end of keys -->$/d@no table marked <!-- keys -->'
  'docs/USING.md@/^| `-iconic` |/d@+-iconic: Start with the window iconified.'
  'docs/USING.md@s/| Up, Down |/| Up, Down, Home |/@-Up, Down, Home: Raise'
  'scripts/lib/common.sh@$a DRIFT_PACKAGES=(zip)@zip: installed by the scripts'
  'docs/DEVELOPING.md@s/^| `unzip` |/| `unzip`, `no-such-package` |/@no-such-package: explained in'
  'viewer/teapot-viewer.desktop@s/^Comment=/Coment=/@Coment'
)

# A copy of what the gate reads, beside its own scripts.
fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/viewer" "$work/tree/textout"
  cp -r "$source_dir/scripts" "$source_dir/docs" "$source_dir/README.md" "$work/tree/"
  cp "$source_dir/viewer/teapot-viewer.1" "$source_dir/viewer/teapot-viewer.desktop" \
    "$work/tree/viewer/"
  cp "$source_dir/textout/textout_write.3" "$work/tree/textout/"
}

failures=0
fresh_copy
if ! "$work/tree/scripts/gates/docs" >"$work/report" 2>&1; then
  echo "the gate fails on the files as they are:"
  cat "$work/report"
  exit 1
fi

for entry in "${cases[@]}"; do
  IFS=@ read -r file edit expected <<<"$entry"
  fresh_copy
  sed -i "$edit" "$work/tree/$file"
  if cmp -s "$source_dir/$file" "$work/tree/$file"; then
    echo "FAIL: the drift '$edit' changed nothing in $file"
    failures=$((failures + 1))
  elif "$work/tree/scripts/gates/docs" >"$work/report" 2>&1; then
    echo "FAIL: the gate passed with '$edit' in $file"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" "$work/report"; then
    echo "FAIL: with '$edit' in $file the gate failed, but its report lacks: $expected"
    cat "$work/report"
    failures=$((failures + 1))
  else
    echo "ok: '$edit' in $file"
  fi
done
[ "$failures" -eq 0 ]

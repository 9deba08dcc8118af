#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page's synopsis, options and keys come from docs/USING.md's
# tables: the page the build made says what the tables say, carries the
# project's version, and each change below, made in a copy of docs/USING.md,
# shows in the page viewer/manual_page.cmake makes from it, as mandoc
# renders it.
#
#   manual_page_test.sh SOURCE_DIR BUILT_PAGE VERSION
set -euo pipefail
source_dir=$1 built_page=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sed script on docs/USING.md @ section @ words the section must hold
# afterwards @ words it must no longer hold (blank: none)
# shellcheck disable=SC2016 # the backquotes are Markdown's
cases=(
  's/no nearer than 2 units\./no nearer than 3 units./@KEYS@no nearer than 3 units.@no nearer than 2 units'
  's/Start with the window iconified\./Start as an icon./@OPTIONS@-iconic Start as an icon.@iconified'
  '/^| Mouse buttons |/i | Home | Bring the camera back. |@KEYS@Home Bring the camera back. Mouse buttons@'
  '/^| Mouse buttons |/d@KEYS@Escape, Q, q Quit@Mouse buttons'
  's/^| `-gldebug` |/| `-sync` |/@OPTIONS@-sync After each frame@-gldebug After'
  's/^| `-gldebug` |/| `-sync` |/@SYNOPSIS@[-iconic] [-sync]@-gldebug'
)

make_page() { # USING OUTPUT
  cmake -D USING="$1" -D TEMPLATE="$source_dir/viewer/teapot-viewer.1.in" -D OUTPUT="$2" \
    -D VERSION="$version" -D DATE=2000-01-01 -P "$source_dir/viewer/manual_page.cmake"
}

# One section of the rendered page, its words on one line.
section() { # PAGE SECTION
  mandoc -T utf8 "$1" | col -b | awk -v name="$2" '
    /^[A-Z][A-Z ]*$/ { inside = ($0 == name); next }
    inside' | tr -s ' \t\n' '   '
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

make_page "$source_dir/docs/USING.md" "$work/expected.1"
for name in SYNOPSIS OPTIONS KEYS; do
  [ "$(section "$built_page" "$name")" = "$(section "$work/expected.1" "$name")" ] ||
    fail "the built page's $name differ from docs/USING.md's table"
done
grep -q "^\.TH TEAPOT-VIEWER 1 .* \"teapot-viewer $version\"" "$built_page" ||
  fail "the built page's .TH does not carry version $version: $(grep '^\.TH' "$built_page")"

for entry in "${cases[@]}"; do
  IFS=@ read -r edit name wanted gone <<<"$entry"
  cp "$source_dir/docs/USING.md" "$work/USING.md"
  sed -i "$edit" "$work/USING.md"
  make_page "$work/USING.md" "$work/changed.1"
  words=$(section "$work/changed.1" "$name")
  if [[ $words != *"$wanted"* ]]; then
    fail "with '$edit', $name lacks '$wanted': $words"
  elif [ -n "$gone" ] && [[ $words == *"$gone"* ]]; then
    fail "with '$edit', $name still holds '$gone': $words"
  else
    echo "ok: '$edit' ($name)"
  fi
done
[ "$failures" -eq 0 ]

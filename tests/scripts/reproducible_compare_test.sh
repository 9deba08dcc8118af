#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The comparison of scripts/gates/reproducible (--compare) on two small
# release folders: it passes only when both hold the same files with the
# same bytes and each SHA256SUMS lists its own folder. Each case makes the
# second folder drift in one way a build can: an artefact's bytes (with its
# checksum made afresh, as scripts/package makes it), its checksum list in
# another order (the locale's collation), a stale checksum list, an extra
# artefact.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gate=$(cd "$here/../.." && pwd)/scripts/gates/reproducible
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  printf 'FAIL %s\n' "$*" >&2
  failures=$((failures + 1))
}

release() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'viewer' >"$dir/teapot-viewer_1.0_amd64.deb"
  printf 'library' >"$dir/libtextout1_1.0_amd64.deb"
  printf 'headers' >"$dir/libtextout-dev_1.0_amd64.deb"
  printf 'zip' >"$dir/teapot-viewer-1.0-win64.zip"
  (cd "$dir" && LC_ALL=C sha256sum -- *.deb *.zip >SHA256SUMS)
}

# name | how the second folder drifts (a shell command run in it) | expected status
cases=(
  "the same|true|0"
  "an artefact differs|printf 'other' >teapot-viewer-1.0-win64.zip && LC_ALL=C sha256sum -- *.deb *.zip >SHA256SUMS|1"
  "the sums in another order|sort -k2 -r SHA256SUMS >sums && mv sums SHA256SUMS|1"
  "a stale list|printf 'other' >libtextout1_1.0_amd64.deb|1"
  "an extra artefact|printf 'exe' >setup.exe|1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name drift expected <<<"$entry"
  release "$work/first"
  release "$work/second"
  (cd "$work/second" && eval "$drift")
  status=0
  "$gate" --compare "$work/first" "$work/second" >"$work/output" 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    fail "$name: status $status, not $expected; the comparison said:"
    sed 's/^/  /' "$work/output" >&2
  fi
done

# The folders' order must not matter, nor a folder be compared with itself:
# the drifted one given first fails too.
release "$work/first"
release "$work/second"
printf 'other' >"$work/second/teapot-viewer_1.0_amd64.deb"
(cd "$work/second" && LC_ALL=C sha256sum -- *.deb *.zip >SHA256SUMS)
"$gate" --compare "$work/second" "$work/first" >/dev/null 2>&1 &&
  fail "the drifted folder given first: the comparison passed"

[ "$failures" -eq 0 ] || exit 1
echo "the comparison fails on each drift and passes on the same folders"

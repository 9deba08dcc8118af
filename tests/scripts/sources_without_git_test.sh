#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The format and tidy gates list our sources with git where there is git,
# and without it in the source archive, which holds the committed files and
# no .git. Both listings must name the same files: a tree made as the
# archive is (git archive), with build folders such as the scripts make
# beside it, holding sources of their own (freeglut's, a generated file),
# must list exactly the committed .cpp and .h files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if ! git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
  echo "not a git checkout with a commit (as in the source archive): nothing to compare with"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/tree"
git -C "$root" archive HEAD | tar -x -C "$work/tree"
mkdir -p "$work/tree/build/generated" "$work/tree/build-windows/freeglut/source/src"
touch "$work/tree/build/generated/version.h" "$work/tree/build-windows/freeglut/source/src/fg_main.cpp"

listed=$(
  # shellcheck source=../../scripts/lib/common.sh
  . "$work/tree/scripts/lib/common.sh"
  own_sources | sed "s|^$work/tree/||"
)
expected=$(git -C "$root" ls-tree -r --name-only HEAD | grep -E '\.(cpp|h)$')
if [ "$listed" != "$expected" ]; then
  echo "FAIL: without git, the sources listed differ from the committed ones (< listed, > committed):"
  diff <(printf '%s\n' "$listed") <(printf '%s\n' "$expected") || true
  exit 1
fi
echo "ok   the $(wc -l <<<"$listed") committed sources are listed without git"

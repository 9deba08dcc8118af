#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/gates/abi on a small library of its own (abi_fixture/), against a
# baseline the gate records from its first build: the same library passes;
# each break, and each change not recorded, fails with its reason; --update
# refuses a break under the same SONAME and records one under a new SONAME.
# A gate that drops abidiff's status, or reads its report wrongly, passes a
# break here and fails this test.
set -euo pipefail
# shellcheck source=report_row.sh
. "$(dirname "$0")/report_row.sh"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if ! command -v abidw >/dev/null && [ "$(id -u)" -ne 0 ]; then
  # As root the gate installs it, as it does for a user.
  echo "abigail-tools is not installed, and only root can install it"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds the library into $work/<name>/ with the given SONAME's version and
# the header's macros, the public header beside it in include/.
build() {
  local name=$1 version=$2 defines=()
  shift 2
  for macro in "$@"; do defines+=("-D$macro"); done
  mkdir -p "$work/$name/include"
  cp "$here/abi_fixture/notes.h" "$work/$name/include/"
  g++ -std=c++17 -g -O0 -fPIC -shared -fvisibility=hidden "${defines[@]}" \
    -Wl,-soname,"libnotes.so.$version" -o "$work/$name/libnotes.so.$version" \
    "$here/abi_fixture/notes.cpp"
}

gate() {
  local name=$1 version=$2
  shift 2
  ABI_LIBRARY="$work/$name/libnotes.so.$version" ABI_HEADERS="$work/$name/include" \
    ABI_BASELINE="$work/baseline.abi" "$root/scripts/gates/abi" "$@"
}

build first 1
rm -f "$work/baseline.abi"
gate first 1 --update >"$work/record.txt" 2>&1 || { cat "$work/record.txt"; exit 1; }
cp "$work/baseline.abi" "$work/first.abi"

# name | the header's macros, separated by ";" | SONAME's version | the
# gate's argument | status (0, or "fails") | text its output must hold |
# whether the baseline must be left as it was ("kept") or not ("recorded")
cases=(
  "TheSameLibraryPasses||1||0|is the one recorded|kept"
  "AFieldAddedToAStructFails|NOTES_FIELD_ADDED|1||fails|breaks programs linked against libnotes.so.1|kept"
  "ADroppedExportFails|NOTES_EXPORT_DROPPED|1||fails|breaks programs linked against libnotes.so.1|kept"
  "AnAddedFunctionFailsUntilRecorded|NOTES_EXPORT_ADDED|1||fails|differs compatibly|kept"
  "AnAddedFunctionIsRecordedOnRequest|NOTES_EXPORT_ADDED|1|--update|0|Recorded the ABI of libnotes.so.1|recorded"
  "UpdateRefusesABreakUnderTheSameSONAME|NOTES_FIELD_ADDED|1|--update|fails|breaks programs|kept"
  "ABreakUnderANewSONAMEFailsUntilRecorded|NOTES_FIELD_ADDED|2||fails|the SONAME changed from libnotes.so.1 to libnotes.so.2|kept"
  "ABreakUnderANewSONAMEIsRecordedOnRequest|NOTES_FIELD_ADDED|2|--update|0|Recorded the ABI of libnotes.so.2|recorded"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name macros version argument expected text baseline <<<"$row"
  IFS=';' read -r -a defines <<<"$macros"
  build "$name" "$version" "${defines[@]}"
  cp "$work/first.abi" "$work/baseline.abi"
  status=0
  output=$(gate "$name" "$version" ${argument:+"$argument"} 2>&1) || status=$?
  problems=()
  if [ "$expected" = fails ] && [ "$status" -eq 0 ]; then
    problems+=("exited 0, expected a failure")
  elif [ "$expected" = 0 ] && [ "$status" -ne 0 ]; then
    problems+=("exited $status, expected 0")
  fi
  grep -qF -- "$text" <<<"$output" || problems+=("no line with: $text")
  if cmp -s "$work/first.abi" "$work/baseline.abi"; then
    [ "$baseline" = kept ] || problems+=("the baseline was not recorded")
  else
    [ "$baseline" = recorded ] || problems+=("the baseline was changed")
  fi
  report_row "$name" "$output" "${problems[@]}" || failed=1
done
exit "$failed"

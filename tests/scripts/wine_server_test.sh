#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/windows starts a Wine server of its own for its prefix. Where one
# runs there already, wineserver exits with status 2 and says nothing; the
# script must then fail saying what runs and how to end it, never end
# silently. A fake wineserver plays each outcome.
set -euo pipefail
# shellcheck source=report_row.sh
. "$(dirname "$0")/report_row.sh"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The loader and the server beside it, as Debian installs them; the server
# ends with the status in $work/status.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wine64"
printf '#!/bin/sh\nexit "$(cat "%s/status")"\n' "$work" >"$work/bin/wineserver"
chmod +x "$work/bin/wine64" "$work/bin/wineserver"

# name | wineserver's status | status expected | texts the output must
# hold, separated by ";"
cases=(
  "AServerOfItsOwnStarts|0|0|"
  "AServerAlreadyRunningIsNamedWithWhatToDo|2|1|a Wine server already runs for $work/build/wine-prefix;WINEPREFIX=$work/build/wine-prefix $work/bin/wineserver -k"
  "AServerThatCannotStartFails|1|1|Wine's server did not start for $work/build/wine-prefix (wineserver -p, status 1)"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name server expected texts <<<"$row"
  echo "$server" >"$work/status"
  status=0
  output=$(
    # shellcheck disable=SC2034 # read by the scripts' library
    ROOT=$root WINDOWS_BUILD_DIR=$work/build PATH=$work/bin:$PATH
    # shellcheck source=../../scripts/lib/common.sh
    . "$root/scripts/lib/common.sh"
    # shellcheck source=../../scripts/lib/windows.sh
    . "$root/scripts/lib/windows.sh"
    start_wine_server 2>&1
  ) || status=$?
  problems=()
  [ "$status" -eq "$expected" ] || problems+=("status $status, expected $expected")
  IFS=';' read -r -a lines <<<"$texts"
  for line in "${lines[@]}"; do
    grep -qF -- "$line" <<<"$output" || problems+=("no line with: $line")
  done
  if [ "$expected" -ne 0 ] && [ -z "$output" ]; then
    problems+=("failed saying nothing")
  fi
  report_row "$name" "$output" "${problems[@]}" || failed=1
done
exit "$failed"

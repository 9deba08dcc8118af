#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a copy of scripts/test, with its libraries, on the tiny suite in
# tiny_suite/, the way a user runs it on the project: scripts/test builds
# and tests the project it lies in. Each case gives ctest's arguments and
# whether CI is set, and checks the exit status and what the run says.
# A fault that hides a failure fails here: ctest's failing status lost, a
# failing test or an error taken for a skip, a JUnit skip not read, a skip
# passing CI, a server left running unseen.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
project=$work/project
serverPidFile=$work/left-server
cleanup() {
  # The server the leaving test started, if it still runs.
  local pid
  pid=$(cat "$serverPidFile" 2>/dev/null || true)
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill "$pid"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$project/scripts/lib"
cp "$root/scripts/test" "$project/scripts/"
cp "$root/scripts/lib/"*.sh "$project/scripts/lib/"
cp -r "$here/tiny_suite/." "$project/"

# name | CI | ctest's arguments | status (0, or "fails") | texts the output
# must hold | texts it must not hold; lists are separated by ";".
cases=(
  "APassingTestPasses||-R;^Tiny.Passes$|0|== skipped: none|"
  "AFailingTestFailsTheRun||-R;^Tiny.[PF]a|fails|== skipped: none;== failed: 1;  Tiny.Fails|Tiny.Fails:"
  "ANameThatMatchesNoTestFailsTheRun||-R;^Tiny.Misspelt$|fails|No tests were found|"
  "EverySkipIsListedWithItsReason||-R;Skips$|0|== skipped: 2;the suite: Tiny.Skips: no CAP_SYS_ADMIN here;the suite: Script.Skips: no loop device here|"
  "ASkipFailsInCI|true|-R;Skips$|fails|== skipped: 2;CI runs every test; these were skipped.|"
  "AServerLeftRunningFailsTheRun||-R;LeavesAServer|fails|still runs|== skipped: 1"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name ci arguments expected present absent <<<"$row"
  IFS=';' read -r -a args <<<"$arguments"
  environment=(-u BUILD_DIR -u TEAPOT_XVFB_LOG -u DISPLAY -u CI)
  [ -z "$ci" ] || environment+=("CI=$ci")
  status=0
  output=$(env "${environment[@]}" TINY_SUITE_SERVER_PID_FILE="$serverPidFile" \
    "$project/scripts/test" "${args[@]}" 2>&1) || status=$?
  problems=()
  if [ "$expected" = fails ] && [ "$status" -eq 0 ]; then
    problems+=("exited 0, expected a failure")
  elif [ "$expected" = 0 ] && [ "$status" -ne 0 ]; then
    problems+=("exited $status, expected 0")
  fi
  IFS=';' read -r -a lines <<<"$present"
  for line in "${lines[@]}"; do
    grep -qF -- "$line" <<<"$output" || problems+=("no line with: $line")
  done
  IFS=';' read -r -a lines <<<"$absent"
  for line in "${lines[@]}"; do
    grep -qF -- "$line" <<<"$output" && problems+=("a line with: $line")
  done
  if [ ${#problems[@]} -gt 0 ]; then
    failed=1
    printf 'FAIL %s:\n' "$name"
    printf '  %s\n' "${problems[@]}"
    printf '%s\n' "$output" | sed 's/^/    | /'
  else
    printf 'ok   %s\n' "$name"
  fi
done
exit "$failed"

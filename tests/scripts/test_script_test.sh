#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a copy of scripts/test, with its libraries, on the tiny suite in
# tiny_suite/, the way a user runs it on the project: scripts/test builds
# and tests the project it lies in. Each case gives ctest's arguments and
# whether CI is set, and checks the exit status and what the run says.
# A fault that hides a failure fails here: ctest's failing status lost, a
# failing test or an error taken for a skip, a JUnit skip not read, a skip
# passing CI, a server left running or its socket or lock file left unseen,
# or a later server on the same display taken for ours.
set -euo pipefail
# shellcheck source=report_row.sh
. "$(dirname "$0")/report_row.sh"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
project=$work/project
leftovers=$work/leftovers
: >"$leftovers"
# What the tiny suite's servers left ("<process id> [display]" a line):
# servers still running are stopped and waited for, and the files of those
# killed, which no server listens on any more, removed.
cleanup() {
  local pid display socket
  while read -r pid display; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      kill "$pid"
      while [ -e "/proc/$pid" ]; do sleep 0.05; done
    fi
    [ -n "$display" ] || continue
    if [ "$(tr -d ' \n' <"/tmp/.X$display-lock" 2>/dev/null)" = "$pid" ]; then
      rm -f "/tmp/.X$display-lock"
    fi
    socket=/tmp/.X11-unix/X$display
    if [ -S "$socket" ] && ! grep -q " $socket\$" /proc/net/unix; then
      rm -f "$socket"
    fi
  done <"$leftovers"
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
  "APassingTestPasses||-R;^Tiny.Passes$|0|== skipped: none;1 server started|"
  "AFailingTestFailsTheRun||-R;^Tiny.[PF]a|fails|== skipped: none;== failed: 1;  Tiny.Fails|Tiny.Fails:"
  "ANameThatMatchesNoTestFailsTheRun||-R;^Tiny.Misspelt$|fails|No tests were found|"
  "EverySkipIsListedWithItsReason||-R;Skips$|0|== skipped: 2;the suite: Tiny.Skips: no CAP_SYS_ADMIN here;the suite: Script.Skips: no loop device here|"
  "ASkipFailsInCI|true|-R;Skips$|fails|== skipped: 2;CI runs every test; these were skipped.|"
  "AServerLeftRunningFailsTheRun||-R;LeavesAServer.running|fails|still runs;started by leave_server.sh running|== skipped: 1"
  "ASocketLeftBehindFailsTheRun||-R;LeavesAServer.socket|fails|/tmp/.X11-unix/X;started by leave_server.sh socket|-lock"
  "ALockFileLeftBehindFailsTheRun||-R;LeavesAServer.lock|fails|-lock, of Xvfb;started by leave_server.sh lock|/tmp/.X11-unix/X"
  "ALaterServerOnTheSameDisplayIsNotOurs||-R;LeavesAServer.reused|0|2 servers started|left behind"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name ci arguments expected present absent <<<"$row"
  IFS=';' read -r -a args <<<"$arguments"
  # A run as a user starts it: none of the outer run's settings, nor the
  # sanitizer gate's (its preloaded GL driver would load into each of the
  # many processes a run starts, and slow it several times over).
  environment=(-u BUILD_DIR -u TEAPOT_XVFB_LOG -u DISPLAY -u CI
    -u LD_PRELOAD -u ASAN_OPTIONS -u LSAN_OPTIONS -u UBSAN_OPTIONS)
  [ -z "$ci" ] || environment+=("CI=$ci")
  status=0
  output=$(env "${environment[@]}" TINY_SUITE_LEFTOVERS="$leftovers" \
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
  report_row "$name" "$output" "${problems[@]}" || failed=1
done
exit "$failed"

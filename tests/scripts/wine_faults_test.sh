#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Faults of Wine's own, seen here, make a Windows test run once more. The
# Wine wrapper (tests/windows/wine.in, for ctest) runs the program again
# when Wine's loader ends a finished program with its own check
# ("Inconsistency detected by ld.so: dl-fini.c ...", status 127), or when
# Wine ends it with a failing status and nothing of its output written (at
# most its client's "wine client error:..."). scripts/windows runs the failed
# end-to-end tests again after the loader's check, the client's error, or
# freeglut told that no window could be made. Any other failure must
# stand, and a second fault must not be run past: a fake Wine and a fake
# test program play each outcome in turn.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fault='Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion `ns != LM_ID_BASE || i == nloaded'"'"' failed!'
lost='wine client error:0: recvmsg: Connection reset by peer'
failures=0
fail() {
  printf 'FAIL %s: %s\n' "$1" "$2" >&2
  failures=$((failures + 1))
}

# A program that plays the next of its outcomes at each run: a line of
# "status#standard error" in $work/outcomes, and records its arguments. It
# writes a line of output too, unless its status begins with "!".
# The tables below are separated by "^" and ";", which the loader's
# message does not hold.
cat >"$work/fake-wine" <<'EOF'
#!/usr/bin/env bash
work=$(dirname "$0")
run=$(($(wc -l <"$work/runs") + 1))
printf '%s\n' "$*" >>"$work/runs"
IFS='#' read -r status errors < <(sed -n "${run}p" "$work/outcomes")
case $status in
  !*) status=${status#!} ;;
  *) echo "ran $*" ;;
esac
[ -z "$errors" ] || printf '%s\n' "$errors" >&2
exit "${status:-0}"
EOF
chmod +x "$work/fake-wine"
sed -e "s|@PROJECT_BINARY_DIR@|$work|" -e "s|@TEAPOT_WINE@|$work/fake-wine|" \
  "$root/tests/windows/wine.in" >"$work/wine"
chmod +x "$work/wine"

# name ^ wrapper's option ^ outcomes, separated by ";" ^ status ^ runs
wrapper_cases=(
  "FaultThenPassRunsAgainAndPasses^--again-after-wine-fault^127#$fault;0^0^2"
  "FaultTwiceFailsAfterOneMoreRun^--again-after-wine-fault^127#$fault;127#$fault;0^127^2"
  "StatusWithoutTheFaultStands^--again-after-wine-fault^127#wine: could not load;0^127^1"
  "TheFaultWithAnotherStatusStands^--again-after-wine-fault^1#$fault;0^1^1"
  "AFailingProgramFailsOnce^--again-after-wine-fault^3;0^3^1"
  "WithoutTheOptionNothingRunsAgain^^127#$fault;0^127^1"
  "ASilentFailureRunsAgainAndPasses^--again-after-wine-fault^!53;0^0^2"
  "ASilentFailureTwiceFails^--again-after-wine-fault^!53;!53;0^53^2"
  "ALostServerRunsAgainAndPasses^--again-after-wine-fault^!1#$lost;0^0^2"
  "ALostServerAfterOutputStands^--again-after-wine-fault^1#$lost;0^1^1"
  "AFailureWithOnlyErrorsStands^--again-after-wine-fault^!1#consumer: no such folder;0^1^1"
  "ASilentSuccessStands^--again-after-wine-fault^!0;1^0^1"
  "WithoutTheOptionASilentFailureStands^^!53;0^53^1"
)
for row in "${wrapper_cases[@]}"; do
  IFS='^' read -r name option outcomes status runs <<<"$row"
  printf '%s\n' "${outcomes//;/$'\n'}" >"$work/outcomes"
  : >"$work/runs"
  got=0
  # shellcheck disable=SC2086 # no option is no word
  "$work/wine" $option test.exe --gtest_filter='A b' >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$status" ] || fail "$name" "status $got, expected $status"
  [ "$(wc -l <"$work/runs")" -eq "$runs" ] || fail "$name" "ran $(wc -l <"$work/runs") times, expected $runs"
  if grep -qv '^test.exe --gtest_filter=A b$' "$work/runs"; then
    fail "$name" "the arguments changed: $(cat "$work/runs")"
  fi
  # The program's output stays apart from its errors.
  written=$(head -n "$runs" <<<"${outcomes//;/$'\n'}" | grep -vc '^!' || true)
  if [ "$(grep -c '^ran ' "$work/out" || true)" -ne "$written" ] || grep -q '^ran ' "$work/err"; then
    fail "$name" "the program's output did not come through as output"
  fi
  # Every run's errors reach the caller, the fault's included.
  if grep -q '^127#Inconsistency' <<<"${outcomes//;/$'\n'}" && ! grep -qF "$fault" "$work/err"; then
    fail "$name" "the loader's message did not reach standard error"
  fi
  if [ "$runs" -eq 2 ] && ! grep -q 'running it once more' "$work/err"; then
    fail "$name" "the second run was not announced"
  fi
done

# A test program in GoogleTest's brief output: each outcome line is
# "status#failed test:its message#failed test:its message..."
cat >"$work/fake-tests" <<'EOF'
#!/usr/bin/env bash
work=$(dirname "$0")
run=$(($(wc -l <"$work/runs") + 1))
printf '%s\n' "$*" >>"$work/runs"
IFS='#' read -r -a fields < <(sed -n "${run}p" "$work/outcomes")
for failed in "${fields[@]:1}"; do
  printf 'tests.cpp:10: Failure\nExpected equality of these values:\n  viewer.standardError()\n    Which is: "%s\\n"\n' "${failed#*:}"
  name=${failed%%:*}
  # A test of a table names its row's value too.
  case $name in
    */*) printf '[  FAILED  ] %s, where GetParam() = %s (12 ms)\n' "$name" "${name##*/}" ;;
    *) printf '[  FAILED  ] %s (12 ms)\n' "$name" ;;
  esac
done
printf '[==========] 3 tests from 1 test suite ran. (40 ms total)\n'
exit "${fields[0]}"
EOF
chmod +x "$work/fake-tests"

# name ^ outcomes, separated by ";" ^ status ^ the second run's filter, or none
gtest_cases=(
  "PassingTestsRunOnce^0^0^"
  "FaultedTestsRunAgainAndPass^1#Keys/Quit.Ends/Escape:$fault#Viewer.Closes:$fault;0^0^--gtest_filter=Keys/Quit.Ends/Escape:Viewer.Closes"
  "AFaultedTestFailingAgainFails^1#Viewer.Closes:$fault;1#Viewer.Closes:$fault^1^--gtest_filter=Viewer.Closes"
  "LostServerRunsAgain^1#Keys/Quit.Ends/Q:$lost;0^0^--gtest_filter=Keys/Quit.Ends/Q"
  "NoWindowRunsAgain^1#Keys/Keys.Change/PageUp:freeglut (Z:\\\\teapot-viewer.exe): Failed to create a window (GLUT test)!;0^0^--gtest_filter=Keys/Keys.Change/PageUp"
  "AnotherFailureBesideTheFaultStands^1#Viewer.Closes:$fault#Viewer.Draws:no teapot;0^1^"
  "AFailureWithoutTheFaultStands^1#Viewer.Draws:no teapot;0^1^"
)
# The function reads ROOT and say from the scripts' library.
# shellcheck source=../../scripts/lib/common.sh
. "$root/scripts/lib/common.sh"
# shellcheck source=../../scripts/lib/windows.sh
. "$root/scripts/lib/windows.sh"
for row in "${gtest_cases[@]}"; do
  IFS='^' read -r name outcomes status again <<<"$row"
  printf '%s\n' "${outcomes//;/$'\n'}" >"$work/outcomes"
  : >"$work/runs"
  got=0
  run_gtest_again_after_wine_fault "$work/fake-tests" --gtest_brief=1 >"$work/out" 2>&1 || got=$?
  [ "$got" -eq "$status" ] || fail "$name" "status $got, expected $status"
  expected="--gtest_brief=1"
  [ -z "$again" ] || expected+=$'\n'"--gtest_brief=1 $again"
  [ "$(cat "$work/runs")" = "$expected" ] || fail "$name" "ran with $(cat "$work/runs")"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "all cases passed"

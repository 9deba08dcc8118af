#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a copy of .ci/run in a project whose scripts/test and gates are
# stubs, one for each gate in scripts/gates/, and has one of them end with
# each status a step can end with: 1, 2 (a usage error, or bash's own), 127
# (a command not found) and 77 (a skip). CI must fail on every one, still
# run every later gate, and say in its summary which step ended how; with
# every stub passing it must pass and name every gate of scripts/gates/, so
# that a gate missing from its list is seen.
set -euo pipefail
# shellcheck source=report_row.sh
. "$(dirname "$0")/report_row.sh"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

project=$work/project
mkdir -p "$project/.ci" "$project/scripts/gates"
cp "$root/.ci/run" "$project/.ci/"
mapfile -t gates < <(cd "$root/scripts/gates" && ls)
# Each stub says that it ran and whether CI was set, and ends with
# STUB_STATUS when it is the one STUB_FAILING names.
stub() {
  cat >"$1" <<STUB
#!/bin/sh
echo "stub $2 ran, CI=\${CI:-}"
[ "\${STUB_FAILING:-}" != "$2" ] || exit "\$STUB_STATUS"
STUB
  chmod +x "$1"
}
stub "$project/scripts/test" tests
for gate in "${gates[@]}"; do
  stub "$project/scripts/gates/$gate" "$gate"
done

# name | the step that ends otherwise | its status | .ci/run's status
# (0, or "fails") | the outcome the summary gives that step
cases=(
  "EveryStepPassingPassesCI|||0|passed"
  "ATestRunThatFailsFailsCI|tests|1|fails|failed (status 1)"
  "ATestRunEndingWithStatus2FailsCI|tests|2|fails|failed (status 2)"
  "AGateThatFailsFailsCI|format|1|fails|failed (status 1)"
  "AGateEndingWithStatus2FailsCI|tidy|2|fails|failed (status 2)"
  "AGateWhoseCommandIsMissingFailsCI|abi|127|fails|failed (status 127)"
  "ASkippedGateFailsCI|power-cut|77|fails|skipped"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name failing code expected outcome <<<"$row"
  status=0
  output=$(env -u CI STUB_FAILING="$failing" STUB_STATUS="$code" "$project/.ci/run" 2>&1) ||
    status=$?
  problems=()
  if [ "$expected" = fails ] && [ "$status" -eq 0 ]; then
    problems+=("exited 0, expected a failure")
  elif [ "$expected" = 0 ] && [ "$status" -ne 0 ]; then
    problems+=("exited $status, expected 0")
  fi
  # The summary's lines, each as "<step> <outcome>" without its time.
  summary=$(sed -n '/^======== summary$/,$p' <<<"$output" | sed -E 's/ +[0-9]+ s$//; s/ +/ /g')
  for step in tests "${gates[@]}"; do
    grep -qxF "stub $step ran, CI=true" <<<"$output" || problems+=("$step did not run, or not with CI set")
    want=passed
    [ "$step" != "$failing" ] || want=$outcome
    grep -qxF "$step $want" <<<"$summary" ||
      problems+=("the summary does not give $step as $want")
  done
  report_row "$name" "$output" "${problems[@]}" || failed=1
done
exit "$failed"

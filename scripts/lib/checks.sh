# SPDX-License-Identifier: MIT
# Running the suite and reporting on it, for scripts/test and for the
# sanitizer gate (scripts/gates/sanitizers), which runs it again.
# shellcheck shell=bash

# Readies a run of the suite in a build folder and starts its private Xvfb.
# What it reports at the end is kept in the folder's test-results/: the
# suites' JUnit files, the tests they skipped, and the Xvfb servers started
# (by these scripts and by the tests). On exit, however the script ends, it
# stops the Xvfb, says what was skipped and why, and checks that every
# server is gone; the script's status is then non-zero if any of that
# failed. The exit trap is this function's: call it once, after nothing
# else set one.
begin_test_run() {
  RESULTS=$1/test-results
  SKIPS=$RESULTS/skipped
  rm -rf "$RESULTS"
  mkdir -p "$RESULTS"
  export TEAPOT_XVFB_LOG=$RESULTS/xvfb-servers
  : >"$SKIPS"
  trap end_test_run EXIT
  start_private_xvfb
}

end_test_run() {
  local status=$?
  stop_private_xvfb
  report_failures || status=1
  report_skips || status=1
  check_servers_gone || status=1
  if [ "$status" -eq 0 ]; then
    say "== passed"
  else
    say "== FAILED (status $status): the faults are named above."
  fi
  exit "$status"
}

# Names the tests the JUnit reports mark failed, and fails if there are
# any. ctest's status says so too; read a second way, a failure is not lost
# where a fault drops that status on its way out.
report_failures() {
  local failed
  failed=$(cat "$RESULTS"/*.xml 2>/dev/null | awk '
    /<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name) }
    /<testcase .*status="fail"/ { print "  " name }')
  [ -n "$failed" ] || return 0
  say "== failed: $(printf '%s\n' "$failed" | wc -l)"
  say "$failed"
  say "Run one again alone, its whole output shown, with: $0 -R '^<name>\$' --verbose"
  return 1
}

# Runs ctest in a build folder with the given arguments, keeping its JUnit
# report, and notes the tests it skipped under the label. Arguments that
# select no test (a misspelt -R) fail rather than pass with nothing run.
run_suite() {
  local label=$1 build=$2 status=0
  shift 2
  local junit
  junit="$RESULTS/$(printf '%s' "$label" | tr -c 'a-zA-Z0-9' -).xml"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" \
    --output-junit "$junit" "$@" ||
    status=$?
  junit_skips "$junit" | sed "s|^|$label\t|" >>"$SKIPS"
  return $status
}

# Prints "<test>\t<reason>" for each test a ctest JUnit report marks
# skipped. The reason is the line GoogleTest prints after "Skipped", or else
# the test's last line of output (a script test's skip prints its reason
# last).
junit_skips() {
  [ -f "$1" ] || return 0
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    /<testcase name="/ {
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
      skipped = 0; reason = ""; last = ""; inOutput = 0; afterMark = 0
      next
    }
    /<skipped/ && !inOutput { skipped = 1; next }
    /<system-out>/ && !inOutput { inOutput = 1; sub(/.*<system-out>/, "") }
    inOutput {
      line = $0
      ended = sub(/<\/system-out>.*/, "", line)
      if (afterMark && reason == "") reason = line
      afterMark = line ~ /: Skipped$/
      if (line != "") last = line
      if (ended) inOutput = 0
      next
    }
    /<\/testcase>/ && skipped { print unescape(name) "\t" unescape(reason != "" ? reason : last) }
  ' "$1"
}

# Says how many tests were skipped and why. In CI, on a machine that has
# every privilege the tests ask for, a skip is a failure: CI runs them all.
report_skips() {
  local count=0
  [ -f "$SKIPS" ] && count=$(wc -l <"$SKIPS")
  if [ "$count" -eq 0 ]; then
    say "== skipped: none"
    return 0
  fi
  say "== skipped: $count"
  awk -F '\t' '{ printf "  %s: %s: %s\n", $1, $2, $3 }' "$SKIPS" >&2
  if [ -n "${CI:-}" ]; then
    say "CI runs every test; these were skipped."
    return 1
  fi
}

# Every Xvfb the suite and these scripts started (logged in TEAPOT_XVFB_LOG,
# a line each: display, process id, socket inode, who started it) must be
# gone, and must have taken its socket and any lock file along: a server
# removes both when it ends on SIGTERM, so what is left was killed or
# crashed. Other servers on the machine are not looked at. A later server
# on the same display writes a lock of its own (another process id), and
# its socket is one that a process listens on, though on a file system that
# reuses inode numbers at once (ext4 does) it may carry the number ours had.
check_servers_gone() {
  local number pid inode who lock socket left=() count
  say "== Xvfb servers stopped, nothing of theirs left in /tmp"
  [ -f "$TEAPOT_XVFB_LOG" ] || return 0
  while read -r number pid inode who; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      left+=("Xvfb :$number (process $pid), started by $who, still runs: stop it with kill $pid")
      continue
    fi
    lock=/tmp/.X$number-lock
    if [ -f "$lock" ] && [ "$(tr -d ' \n' <"$lock")" = "$pid" ]; then
      left+=("$lock, of Xvfb :$number (process $pid) started by $who")
    fi
    socket=/tmp/.X11-unix/X$number
    if [ -S "$socket" ] && [ "$(stat -c %i "$socket")" = "$inode" ] &&
      ! grep -q " $socket\$" /proc/net/unix; then
      left+=("$socket, of Xvfb :$number (process $pid) started by $who")
    fi
  done <"$TEAPOT_XVFB_LOG"
  count=$(wc -l <"$TEAPOT_XVFB_LOG")
  say "$count $([ "$count" -eq 1 ] && echo server || echo servers) started"
  if [ ${#left[@]} -gt 0 ]; then
    say "FAIL: left behind:"
    printf '  %s\n' "${left[@]}" >&2
    say "A server ends and removes its files on SIGTERM; one that did not was killed, crashed" \
      "or was never stopped. Run the test that started it alone to see why; then remove what" \
      "it left."
    return 1
  fi
}

# SPDX-License-Identifier: MIT
# Running a suite and reporting on it (scripts/test), and the checks the
# gates run (scripts/gates/): layout, static analysis, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the program alone, the
# power cut, the desktop entry and the manual page.
# shellcheck shell=bash

# Our own sources, as git knows them (the tree may not be built yet).
own_sources() {
  git -C "$ROOT" ls-files '*.cpp' '*.h' | sed "s|^|$ROOT/|"
}

check_format() {
  say "== clang-format"
  own_sources | xargs clang-format --dry-run --Werror
}

# Needs the compile commands of a configured build folder.
check_tidy() {
  local build=$1 file files=()
  say "== clang-tidy"
  while read -r file; do
    # Only what the build compiles: the fuzz target, for one, needs Clang.
    grep -qF "\"file\": \"$file\"" "$build/compile_commands.json" && files+=("$file")
  done < <(own_sources | grep '\.cpp$')
  printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
}

# Builds everything with ASan and UBSan in its own folder and runs the suite
# there. UBSan stops at its first report. LeakSanitizer checks the writer's
# tests with nothing suppressed. For the GL tests it passes over leaks that
# Mesa, X11 and freeglut make and keep till exit, and only those:
# - allocation stacks are kept two frames deep, so a suppression matches only
#   when the function that called the allocator lies in one of the named
#   libraries, never because a library called our code further down;
# - Mesa's driver is preloaded, so that it is still mapped when the leak
#   check runs at exit; unloaded, its frames have no module name to match.
check_sanitizers() {
  local build="$ROOT/build-sanitize"
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  local driver
  say "== AddressSanitizer and UndefinedBehaviorSanitizer, in $build"
  cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTEAPOT_BUILD_TESTS=ON -DTEAPOT_BUILD_BENCHMARKS=OFF \
    ${CI:+-DTEAPOT_WARNINGS_AS_ERRORS=ON} >/dev/null
  cmake --build "$build" -j"$(nproc)"
  driver=$(ls /usr/lib/*/dri/swrast_dri.so | head -n1)
  begin_test_run "$build"
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  # Both halves run whatever the first gives, so that one run shows all.
  local status=0
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS= \
    run_suite "the writer's tests under the sanitizers" "$build" --timeout 300 -R '^textout\.' "$@" ||
    status=1
  LD_PRELOAD="$driver" \
    ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2:verify_asan_link_order=0 \
    LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0" \
    run_suite "the other tests under the sanitizers" "$build" --timeout 300 -E '^textout\.' "$@" ||
    status=1
  return "$status"
}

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

# Every Xvfb the suite and these scripts started (logged in TEAPOT_XVFB_LOG)
# must be gone, and must have taken its socket and lock file along. Other
# servers on the machine are not looked at: a later server on the same
# display has a socket of its own (another inode) and its own lock file.
check_servers_gone() {
  local number pid inode lock socket left=()
  say "== Xvfb servers stopped, nothing of theirs left in /tmp"
  [ -f "$TEAPOT_XVFB_LOG" ] || return 0
  while read -r number pid inode; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
      left+=("Xvfb :$number (process $pid) still runs")
      continue
    fi
    lock=/tmp/.X$number-lock
    if [ -f "$lock" ] && [ "$(tr -d ' \n' <"$lock")" = "$pid" ]; then
      left+=("$lock")
    fi
    socket=/tmp/.X11-unix/X$number
    if [ -S "$socket" ] && [ "$(stat -c %i "$socket")" = "$inode" ]; then
      left+=("$socket")
    fi
  done <"$TEAPOT_XVFB_LOG"
  say "$(wc -l <"$TEAPOT_XVFB_LOG") servers started"
  if [ ${#left[@]} -gt 0 ]; then
    say "left behind:" "${left[@]}"
    return 1
  fi
}

# The program alone: with the tests off, a new build folder configures
# while the tests' and benchmarks' packages are hidden from CMake, builds
# nothing of the harness or the benchmarks, and links the viewer against
# none of their libraries. The folder is a temporary one, gone afterwards.
check_program_alone() {
  local build status=0
  local hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_glm=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON)
  build=$(mktemp -d)
  say "== the program alone (-DTEAPOT_BUILD_TESTS=OFF), in $build"
  program_alone_in "$build" "${hidden[@]}" || status=$?
  rm -rf "$build"
  return "$status"
}

# Called where a failure does not end the script (set -e is off under ||),
# so each step's failure is returned by hand.
program_alone_in() {
  local build=$1 targets needed
  shift
  cmake -S "$ROOT" -B "$build" -DTEAPOT_BUILD_TESTS=OFF "$@" \
    ${CI:+-DTEAPOT_WARNINGS_AS_ERRORS=ON} >/dev/null || return
  targets=$(cmake --build "$build" --target help) || return
  targets=$(printf '%s\n' "$targets" | grep -E 'xharness|xwin|bench|test' || true)
  if [ -n "$targets" ]; then
    say "built with the tests off:" "$targets"
    return 1
  fi
  cmake --build "$build" -j"$(nproc)" || return
  needed=$(readelf -d "$build/teapot-viewer") || return
  needed=$(printf '%s\n' "$needed" | grep -E 'NEEDED.*(Xtst|png|Xdamage|benchmark)' || true)
  if [ -n "$needed" ]; then
    say "the viewer links what only the tests need:" "$needed"
    return 1
  fi
}

# scripts/power-cut on ext4, xfs and btrfs, a few texts each. Where it
# skips, wholly (no loop devices or mounts) or a file system the kernel
# cannot mount, its reasons are printed and the status is 77, which .ci/run
# counts as a skip.
check_power_cut() {
  local status=0 output
  say "== power cut under the writer (scripts/power-cut)"
  output=$("$ROOT/scripts/power-cut" 3 2>&1) || status=$?
  printf '%s\n' "$output" | grep -v '^\[' >&2
  if [ "$status" -eq 0 ] && printf '%s\n' "$output" | grep -q '^skipped: '; then
    status=77
  fi
  return "$status"
}

# The desktop entry and the manual pages that the install puts in place.
# desktop-file-validate fails only on errors; its warnings and hints (such
# as a category that no menu shows) fail here too.
check_desktop_and_manual() {
  local report
  say "== desktop-file-validate and the manual page"
  report=$(desktop-file-validate "$ROOT/viewer/teapot-viewer.desktop" 2>&1) && [ -z "$report" ] ||
    { say "$report"; return 1; }
  mandoc -T lint -W warning "$ROOT/viewer/teapot-viewer.1" || return 1
  groff -man -ww -z "$ROOT/viewer/teapot-viewer.1" || return 1
  # The writer's page shows a file name in Japanese, which groff's default
  # PostScript fonts lack: it is read on terminals, so it is checked as one.
  mandoc -T lint -W warning "$ROOT/textout/textout_write.3" || return 1
  report=$(groff -man -ww -z -T utf8 "$ROOT/textout/textout_write.3" 2>&1) && [ -z "$report" ] ||
    { say "$report"; return 1; }
}

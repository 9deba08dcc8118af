# The checks scripts/test runs besides the suite: layout, static analysis and
# the suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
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
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS= \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -R '^textout\.' "$@"
  LD_PRELOAD="$driver" \
    ASAN_OPTIONS=detect_leaks=1:malloc_context_size=2:verify_asan_link_order=0 \
    LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -E '^textout\.' "$@"
}

# The desktop entry and the manual page that the install puts in place.
# desktop-file-validate fails only on errors; its warnings and hints (such
# as a category that no menu shows) fail here too.
check_desktop_and_manual() {
  local report
  say "== desktop-file-validate and the manual page"
  report=$(desktop-file-validate "$ROOT/viewer/teapot-viewer.desktop" 2>&1) && [ -z "$report" ] ||
    { say "$report"; return 1; }
  mandoc -T lint -W warning "$ROOT/viewer/teapot-viewer.1"
  groff -man -ww -z "$ROOT/viewer/teapot-viewer.1"
}

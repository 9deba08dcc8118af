# SPDX-License-Identifier: MIT
# What scripts/windows needs: freeglut built for Windows from Debian's own
# source package, a Wine prefix of our own, and the Wine command.
# shellcheck shell=bash

WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
WINDOWS_TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
FREEGLUT_DIR=$WINDOWS_BUILD_DIR/freeglut
FREEGLUT_PREFIX=$FREEGLUT_DIR/install
# Where scripts/windows makes the setup program and the zips to test them.
WINDOWS_RELEASE_DIR=$WINDOWS_BUILD_DIR/release
export WINEPREFIX=$WINDOWS_BUILD_DIR/wine-prefix

# Debian packages for the Windows build, each for a reason docs/DEVELOPING.md gives.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64 # the cross compilers, binutils (objdump) and the Win32 API
  dpkg-dev             # dpkg-source, which apt-get source unpacks freeglut with
  googletest           # GoogleTest's sources, built for Windows for the tests there
  wine64               # runs the Windows programs
  librsvg2-bin icoutils # the program's .ico from its SVG (rsvg-convert, icotool); wrestool reads it back
  nsis                 # makensis, which CPack makes the setup program with
  unzip                # the tests unpack the zips
  fakeroot             # the zips' entries owned by root, whoever makes them
)

# Wine's loader is wine64 where the upstream packaging puts it on the PATH;
# Debian 12's wine64 package installs it as /usr/lib/wine/wine64 only.
wine_command() {
  if command -v wine64 >/dev/null; then
    command -v wine64
  elif [ -x /usr/lib/wine/wine64 ]; then
    echo /usr/lib/wine/wine64
  else
    say "Wine's 64-bit loader (wine64) is not installed"
    exit 1
  fi
}

# Runs apt-get on the private configuration in $FREEGLUT_DIR/apt: its own
# source list, state and cache, so nothing of the machine's apt set-up is
# read for sources or changed.
private_apt_get() {
  local apt=$FREEGLUT_DIR/apt sandbox=()
  # As root apt hands downloads to the user _apt, which cannot reach a build
  # folder under a private home; the files are checked against the signed
  # index either way.
  [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
  apt-get -q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
    -o Dir::State="$apt/state" -o Dir::Cache="$apt/cache" "${sandbox[@]}" "$@"
}

# The Debian 12 archive the machine installs from, as apt itself reads the
# machine's sources; Debian's own mirror if none names bookworm.
bookworm_archive() {
  local uri
  uri=$(apt-get indextargets --no-release-info --format '$(REPO_URI)' 'RELEASE: bookworm' |
    head -n1)
  echo "${uri:-http://deb.debian.org/debian/}"
}

# Fetches Debian's freeglut source package and builds its static library
# for Windows into $FREEGLUT_PREFIX, once: later runs find it there.
build_freeglut_for_windows() {
  if [ -f "$FREEGLUT_PREFIX/lib/cmake/FreeGLUT/FreeGLUTConfig.cmake" ] &&
    [ -f "$FREEGLUT_PREFIX/share/doc/freeglut/COPYING" ]; then
    return 0
  fi
  local apt=$FREEGLUT_DIR/apt source
  say "== freeglut for Windows, from Debian's source package, in $FREEGLUT_DIR"
  rm -rf "$FREEGLUT_DIR"
  mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" \
    "$FREEGLUT_DIR/source"
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' \
    "$(bookworm_archive)" >"$apt/sources.list"
  private_apt_get update >/dev/null
  (cd "$FREEGLUT_DIR/source" && private_apt_get source freeglut >/dev/null)
  source=$(find "$FREEGLUT_DIR/source" -mindepth 1 -maxdepth 1 -type d -name 'freeglut-*')
  # The library alone. The demo programs are removed before configuring, so
  # that nothing of them can be built or installed.
  rm -rf "$source/progs"
  # Its own warnings are freeglut's business, not this project's (-w).
  cmake -S "$source" -B "$FREEGLUT_DIR/build" --toolchain "$WINDOWS_TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$FREEGLUT_PREFIX" -DCMAKE_C_FLAGS=-w \
    -DFREEGLUT_BUILD_DEMOS=OFF -DFREEGLUT_BUILD_SHARED_LIBS=OFF -DFREEGLUT_BUILD_STATIC_LIBS=ON \
    >/dev/null
  cmake --build "$FREEGLUT_DIR/build" -j"$(nproc)" >/dev/null
  cmake --install "$FREEGLUT_DIR/build" >/dev/null
  # Its licence asks that its notice go with every copy; the Windows
  # artefacts, which link it in, carry it from here.
  install -D -m 644 "$source/COPYING" "$FREEGLUT_PREFIX/share/doc/freeglut/COPYING"
}

# wineserver beside the loader: Debian's wrapper in /usr/lib/wine, or the
# one on the PATH.
wineserver_command() {
  local wine
  wine=$(wine_command)
  if [ -x "$(dirname "$wine")/wineserver" ]; then
    echo "$(dirname "$wine")/wineserver"
  else
    command -v wineserver
  fi
}

# Starts the Wine server for the prefix and keeps it up until it is told to
# end (wineserver -k). wineserver exits with status 2, and says nothing,
# when another server holds the prefix already: one started by hand, or one
# serving a Wine program of this build that still runs. The tests cannot
# share it (its programs keep the display they started on, not the tests'
# own X server), and ending it would end those programs: so this says what
# to do, and fails.
start_wine_server() {
  local wineserver status=0
  wineserver=$(wineserver_command)
  "$wineserver" -p </dev/null >/dev/null 2>&1 || status=$?
  case $status in
    0) ;;
    2)
      say "FAIL: a Wine server already runs for $WINEPREFIX: one started by hand, or one"
      say "serving a Wine program of this build that still runs (it ends a few seconds after"
      say "its last program). The tests need a server of their own. Close those programs, or"
      say "end them and the server with"
      say "  WINEPREFIX=$WINEPREFIX $wineserver -k"
      say "and run this again."
      return 1
      ;;
    *)
      say "FAIL: Wine's server did not start for $WINEPREFIX (wineserver -p, status $status)."
      return 1
      ;;
  esac
}

# Makes the Wine prefix once, without a display so that nothing can ask
# anything, through the build's wrapper (no Mono or Gecko installers).
# Later runs reuse it. A prefix is whole once its registry is written; one
# left without it, by an interrupted run or a failed start, is made afresh.
# Wine's start of a new prefix has failed here without a cause found
# (docs/DEVELOPING.md): a failed start is shown with what Wine printed and
# made once more from nothing; a second failure stands.
prepare_wine_prefix() {
  if [ -f "$WINEPREFIX/system.reg" ]; then
    return 0
  fi
  say "== a Wine prefix in $WINEPREFIX"
  local wineserver log=$WINDOWS_BUILD_DIR/wineboot.log attempt status
  wineserver=$(wineserver_command)
  for attempt in first second; do
    rm -rf "$WINEPREFIX"
    status=0
    env -u DISPLAY "$WINDOWS_BUILD_DIR/wine" wineboot --init >"$log" 2>&1 || status=$?
    # The registry is written when the server ends; after a failure,
    # nothing of that start is waited for.
    if [ "$status" -ne 0 ]; then
      "$wineserver" -k 2>/dev/null || true
    fi
    "$wineserver" -w
    if [ "$status" -eq 0 ] && [ -f "$WINEPREFIX/system.reg" ]; then
      return 0
    fi
    say "Wine's $attempt start of the prefix failed (wineboot --init, status $status, registry" \
      "$([ -f "$WINEPREFIX/system.reg" ] && echo written || echo "not written")). Wine printed:"
    sed 's/^/  /' "$log" >&2
  done
  rm -rf "$WINEPREFIX"
  return 1
}

# Configures and builds $WINDOWS_BUILD_DIR, tests included: scripts/windows
# runs them, and cpack, which scripts/package runs, builds everything first.
build_for_windows() {
  say "== the Windows build, in $WINDOWS_BUILD_DIR"
  cmake -S "$ROOT" -B "$WINDOWS_BUILD_DIR" --toolchain "$WINDOWS_TOOLCHAIN" \
    -DTEAPOT_FREEGLUT_PREFIX="$FREEGLUT_PREFIX" -DTEAPOT_BUILD_TESTS=ON \
    ${CI:+-DTEAPOT_WARNINGS_AS_ERRORS=ON} >/dev/null
  cmake --build "$WINDOWS_BUILD_DIR" -j"$(nproc)"
}

# The project's version, as the Windows build was configured with it.
windows_build_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WINDOWS_BUILD_DIR/CMakeCache.txt"
}

# The writer's version, which names its kit (textout-<version>-win64.zip).
windows_textout_version() {
  sed -n 's/^TEXTOUT_VERSION:INTERNAL=//p' "$WINDOWS_BUILD_DIR/CMakeCache.txt"
}

# Makes what Windows users get into the folder given, through CPack
# (packaging/windows.cmake): the setup program, the viewer's zip and the
# writer's kit.
make_windows_artefacts() {
  local out=$1
  say "== the setup program and the zips, in $out"
  mkdir -p "$out"
  # A zip entry's time is a DOS time, which has no zone: libarchive writes
  # it in the local one, so the zips are made in UTC to come out the same
  # wherever they are made. Each entry also carries its file's owner, which
  # fakeroot makes root whoever builds.
  (cd "$WINDOWS_BUILD_DIR" && TZ=UTC fakeroot cpack -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
}

# Runs a GoogleTest program whose tests start Windows programs under Wine,
# and runs the tests that failed once more when each failed only with one
# of the faults of Wine's own seen here (docs/DEVELOPING.md): its loader
# losing a program's exit status as it ends, its client losing the Wine
# server (both in tests/windows/wine.in), and freeglut told that no window
# could be made. That run's outcome stands; any other failure stands as it
# is.
run_gtest_again_after_wine_fault() {
  local output status=0 again
  output=$(mktemp)
  "$@" 2>&1 | tee "$output" || status=$?
  if [ "$status" -ne 0 ]; then
    again=$(awk '
      /^\[ RUN      \]|^\[       OK \]/ { block = ""; next }
      /^\[  FAILED  \] [^ ,]+(, where .*)? \([0-9]+ ms\)$/ {
        sub(/,$/, "", $4)
        if (index(block, "Inconsistency detected by ld.so: dl-fini.c") ||
            index(block, "wine client error:") ||
            index(block, "): Failed to create a window (GLUT test)!")) {
          names = names sep $4; sep = ":"
        } else {
          other = 1
        }
        block = ""; next
      }
      { block = block $0 "\n" }
      END { if (!other) print names }' "$output")
    if [ -n "$again" ]; then
      say "== Wine failed in a way of its own; once more: $again"
      status=0
      "$@" --gtest_filter="$again" || status=$?
    fi
  fi
  rm -f "$output"
  return "$status"
}

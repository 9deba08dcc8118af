# SPDX-License-Identifier: MIT
# Shared by the scripts and the gates (scripts/gates/): installing what the
# build needs, building, and a private X server.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# Debian packages, each for a reason docs/DEVELOPING.md gives. What building and
# running the viewer needs (scripts/run):
RUN_PACKAGES=(
  cmake make g++                                  # the build
  freeglut3-dev libglu1-mesa-dev libgl-dev         # the viewer: GLUT, GLU, GL
  libx11-dev                                       # the viewer's window class; xwin's windows
  libgl1-mesa-dri                                  # Mesa's llvmpipe renderer
  xvfb                                             # a private X server
  libxtst-dev libpng-dev                           # xwin, which scripts/run uses without a display: XTEST keys, PNG
)
BENCH_PACKAGES=(
  libbenchmark-dev libxdamage-dev                  # the benchmarks: Google Benchmark, frames seen through XDamage
)
# The desktop entry and manual page checks: the docs gate, and the suite's
# tests of that gate and of the manual page.
DOCS_PACKAGES=(
  desktop-file-utils mandoc groff-base             # the desktop entry and manual page checks
  cmake                                            # the manual page, made as the build makes it
)
# The rest of what the tests need, for scripts/test, which builds the
# benchmarks too, to keep them compiling.
TEST_PACKAGES=(
  "${BENCH_PACKAGES[@]}"
  "${DOCS_PACKAGES[@]}"
  libgtest-dev libglm-dev                          # the tests: GoogleTest, GLM as an oracle
  pkgconf                                          # the install tests' pkg-config consumers
  python3                                          # the install test's consumer through ctypes
  exfat-fuse exfatprogs                            # the writer on exFAT through FUSE (no hard links)
)
# What the other gates (scripts/gates/) need beyond the tests, each
# installing its own.
FORMAT_PACKAGES=(clang-format)                     # the layout
TIDY_PACKAGES=(clang-tidy)                         # the static analysis
POWER_CUT_PACKAGES=(e2fsprogs xfsprogs btrfs-progs) # the power cut's file systems
PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}")

say() { printf '%s\n' "$*" >&2; }

# Our own C++ sources, for the format and tidy gates: what git tracks in a
# checkout; in the source archive, which holds just those files and no git
# (and may lie inside someone else's repository), every .cpp and .h outside
# the build folders the scripts make.
own_sources() {
  if [ -e "$ROOT/.git" ]; then
    git -C "$ROOT" ls-files '*.cpp' '*.h' | sed "s|^|$ROOT/|"
  else
    (cd "$ROOT" && find . \( -path ./.git -o -path './build' -o -path './build-*' \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' \) -print) | sed "s|^\./|$ROOT/|" | LC_ALL=C sort
  fi
}

# Installs what the tests need (PACKAGES) and the packages named.
install_packages() { install_missing "${PACKAGES[@]}" "$@"; }

# Installs only what building and running the viewer needs, and the
# packages named.
install_run_packages() { install_missing "${RUN_PACKAGES[@]}" "$@"; }

install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
      sudo=(sudo)
    else
      say "These packages are missing: ${missing[*]}"
      say "Install them as root, then run this again:"
      say "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      exit 1
    fi
  fi
  say "Installing: ${missing[*]}"
  # Another apt (an unattended upgrade, a second script) may hold dpkg's
  # lock for a while: wait for it rather than fail at once.
  local wait=(-o DPkg::Lock::Timeout=600)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures build/ with the given cmake options and builds it all, or only
# the targets named in BUILD_TARGETS. Every script looks at the viewer's
# window, through xwin or the tests, so the harness is always built here,
# also with the tests off (RUN_PACKAGES holds what it needs).
configure_and_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -DTEAPOT_BUILD_HARNESS=ON "$@" >/dev/null
  # shellcheck disable=SC2086 # BUILD_TARGETS is a list of target names
  cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
}

# Builds the viewer and xwin only, which is what running needs: a new build
# folder leaves the tests and the benchmarks off, so that their packages are
# not needed; one that scripts/test configured keeps them.
configure_and_build_for_running() {
  local options=()
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || options+=(-DTEAPOT_BUILD_TESTS=OFF)
  BUILD_TARGETS="teapot-viewer xwin" configure_and_build "${options[@]}"
}

# Starts Xvfb on a free display and exports DISPLAY. The caller stops it
# (stop_private_xvfb), in an exit trap of its own: this sets none, so that
# it never replaces one. Where TEAPOT_XVFB_LOG names a file, logs the server
# there as the harness does (display, process id, inode of its socket, and
# who started it: this script).
start_private_xvfb() {
  local numberFile number
  numberFile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numberFile" \
    >/dev/null 2>&1 &
  XVFB_PID=$!
  local tries=0
  until [ -s "$numberFile" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
      say "Xvfb did not start"
      exit 1
    fi
    sleep 0.05
  done
  number=$(head -n1 "$numberFile")
  rm -f "$numberFile"
  export DISPLAY=":$number"
  if [ -n "${TEAPOT_XVFB_LOG:-}" ]; then
    echo "$number $XVFB_PID $(stat -c %i "/tmp/.X11-unix/X$number" 2>/dev/null || echo 0) $0" \
      >>"$TEAPOT_XVFB_LOG"
  fi
}

# Ends the private Xvfb with SIGTERM, on which it removes its socket.
stop_private_xvfb() {
  [ -n "${XVFB_PID:-}" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
}

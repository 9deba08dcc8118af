# Shared by scripts/run, scripts/test and scripts/bench: installing what the
# build needs, building, and a private X server.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# Debian packages, each for a reason the README gives.
PACKAGES=(
  cmake make g++                                  # the build
  freeglut3-dev libglu1-mesa-dev libgl-dev         # the viewer: GLUT, GLU, GL
  libgl1-mesa-dri                                  # Mesa's llvmpipe renderer
  xvfb                                             # a private X server
  libx11-dev libxtst-dev libpng-dev                # xwin and the tests: windows, XTEST keys, PNG
  libgtest-dev libglm-dev                          # the tests: GoogleTest, GLM as an oracle
  libbenchmark-dev libxdamage-dev                  # the benchmarks: Google Benchmark, frames seen through XDamage
  clang-format clang-tidy                          # the layout and static-analysis checks
  pkgconf                                          # the install test's pkg-config consumer
  desktop-file-utils mandoc groff-base             # the desktop entry and manual page checks
)

say() { printf '%s\n' "$*" >&2; }

install_packages() {
  local missing=() pkg
  for pkg in "${PACKAGES[@]}" "$@"; do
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
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures build/ with the given cmake options and builds it all, or only
# the targets named in BUILD_TARGETS.
configure_and_build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" "$@" >/dev/null
  # shellcheck disable=SC2086 # BUILD_TARGETS is a list of target names
  cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
}

# Starts Xvfb on a free display and exports DISPLAY; stops it on exit.
start_private_xvfb() {
  local numberFile
  numberFile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$numberFile" \
    >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null' EXIT
  local tries=0
  until [ -s "$numberFile" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
      say "Xvfb did not start"
      exit 1
    fi
    sleep 0.05
  done
  export DISPLAY=":$(head -n1 "$numberFile")"
  rm -f "$numberFile"
}

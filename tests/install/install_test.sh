#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a staging DESTDIR, builds the consumer project
# outside the tree against the staged prefix, runs it and checks that it
# stored its text where it said. Then undoes the install as docs/USING.md
# says, from CMake's list of what it wrote, and checks no file of it stays.
#
#   install_test.sh BUILD_DIR CONSUMER_SOURCE find_package|pkg-config [cmake options for the consumer]
set -euo pipefail

build=$1 consumer=$2 how=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage

# The prefix the build was configured with; DESTDIR puts it under $stage.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$stage cmake --install "$build" >/dev/null
staged=$stage$prefix

case $how in
  find_package)
    options=(-DCMAKE_PREFIX_PATH="$staged")
    ;;
  pkg-config)
    # The .pc file names the final prefix; the sysroot points pkg-config at
    # the staged copy, as for any staged install.
    pc=$(find "$staged" -name textout.pc)
    export PKG_CONFIG_PATH=${pc%/textout.pc} PKG_CONFIG_SYSROOT_DIR=$stage
    options=(-DUSE_PKG_CONFIG=ON)
    ;;
  *)
    echo "unknown way: $how" >&2
    exit 2
    ;;
esac

cmake -S "$consumer" -B "$work/build" "${options[@]}" "$@" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

# Nothing but the staged library may satisfy the program.
lib=$(dirname "$(find "$staged" -name 'libtextout.so.*' -type f)")
if [ "$how" = pkg-config ]; then
  export LD_LIBRARY_PATH=$lib  # pkg-config gives no run path
fi
# Read ldd whole before matching: grep -q stops at the first match, and under
# pipefail the SIGPIPE that ldd may then get would fail the check.
loads=$(ldd "$work/build/consumer")
grep -q "libtextout.so.* => $lib/" <<<"$loads" ||
  { echo "the consumer does not load the staged libtextout:"; echo "$loads"; exit 1; }

cd "$work"
text="stored by a program built against the installed writer"
path=$("$work/build/consumer" notes "$text")
case $path in
  ./notes/*.txt) ;;
  *) echo "unexpected path: '$path'"; exit 1 ;;
esac
[ "$(cat "$path")" = "$text" ] || { echo "$path does not hold the text"; exit 1; }
echo "stored in $path"

# The undo: every file and link the install wrote is in its manifest, so
# removing those leaves only folders. The manifest names them without
# DESTDIR, as installed for real; here they are the staged copies.
sed "s|^|$stage|" "$build/install_manifest.txt" | xargs -d '\n' rm -f --
left=$(find "$stage" ! -type d)
[ -z "$left" ] || { echo "left after removing the install's manifest:"; echo "$left"; exit 1; }
echo "removing the install's manifest left no file"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a staging DESTDIR and uses the staged writer from
# outside the tree: builds a consumer project against the staged prefix
# through find_package or pkg-config and runs it, or loads the library from
# Python through ctypes. Each stores a text and must read it back through
# the path its result gives.
# Then undoes the install as docs/USING.md says, from CMake's list of what
# it wrote, and checks no file of it stays.
#
#   install_test.sh BUILD_DIR CONSUMER_SOURCE find_package|pkg-config [cmake options]
#   install_test.sh BUILD_DIR CTYPES_CONSUMER.py ctypes
#
# A C++ consumer (tests/install/consumer) prints the path; a C one
# (tests/install/c_consumer) prints every field of its result.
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
  ctypes) ;;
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

# Nothing but the staged library may satisfy the program.
lib=$(dirname "$(find "$staged" -name 'libtextout.so.*' -type f)")
text="stored by a program built against the installed writer"

if [ "$how" = ctypes ]; then
  # No compiler: Python loads the staged library by its SONAME's file. A
  # library built with the sanitizers (scripts/gates/sanitizers) leaves
  # their runtimes to the program, which Python is not: they are loaded
  # first, as the system's compiler has them, and Python's own leaks are
  # not the library's.
  library=$(find "$staged" -name 'libtextout.so.[0-9]' | head -n1)
  undefined=$(nm -D --undefined-only "$library")
  preload=()
  for runtime in asan ubsan; do
    if grep -q "__${runtime}_" <<<"$undefined"; then
      preload+=("$(c++ -print-file-name="lib$runtime.so")")
    fi
  done
  mkdir "$work/run"
  cd "$work/run"
  LD_PRELOAD="${preload[*]}" ASAN_OPTIONS=detect_leaks=0 python3 "$consumer" "$library"
  exit
fi

cmake -S "$consumer" -B "$work/build" "${options[@]}" "$@" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
program=$(find "$work/build" -maxdepth 1 -type f -name '*consumer' -perm -u+x)

if [ "$how" = pkg-config ]; then
  export LD_LIBRARY_PATH=$lib  # pkg-config gives no run path
fi
# Read ldd whole before matching: grep -q stops at the first match, and under
# pipefail the SIGPIPE that ldd may then get would fail the check.
loads=$(ldd "$program")
grep -q "libtextout.so.* => $lib/" <<<"$loads" ||
  { echo "the consumer does not load the staged libtextout:"; echo "$loads"; exit 1; }

cd "$work"
if [ "$(basename "$program")" = c_consumer ]; then
  # Every field of a stored text's result and of a missing parent's.
  fields=$("$program" notes "$text") || { echo "$fields"; echo "the C consumer failed"; exit 1; }
  echo "$fields"
  path=$(sed -n 's/^path=//p' <<<"$fields")
  expected="ok=1
error=0
message=success
system_error=0
path=$path
path_left=0
temporary_path=(none)
read_back=1"
  [ "$fields" = "$expected" ] || { echo "unexpected fields for a stored text"; exit 1; }
  status=0
  fields=$("$program" missing/notes "$text") || status=$?
  echo "$fields"
  [ "$status" -eq 3 ] || { echo "a missing parent ended the C consumer with $status, not 3"; exit 1; }
  expected="ok=0
error=2
message=no such file or directory
system_error=$(python3 -c 'import errno; print(errno.ENOENT)')
path=
path_left=0
temporary_path=(none)"
  [ "$fields" = "$expected" ] || { echo "unexpected fields for a missing parent"; exit 1; }
  [ ! -e missing ] || { echo "the failed call made something"; exit 1; }
else
  path=$("$program" notes "$text")
fi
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

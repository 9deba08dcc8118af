#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The writer's kit for Windows developers: its files, a DLL that exports
# exactly the writer's two calls, and a MinGW-w64 CMake project built against
# the unpacked kit through find_package that stores a text under Wine.
#
#   tests/windows/kit_test.sh TEXTOUT.zip
set -euo pipefail
. "$(dirname "$0")/lib.sh"
zip=$1
kit=$work/kit

unzip -q "$zip" -d "$kit"
for file in bin/textout.dll lib/libtextout.dll.a include/textout/timestamped_text.h \
  include/textout/textout_export.h lib/cmake/textout/textoutConfig.cmake \
  lib/cmake/textout/textoutConfigVersion.cmake lib/cmake/textout/textoutTargets.cmake \
  lib/pkgconfig/textout.pc; do
  [ -f "$kit/$file" ] || fail "$(basename "$zip") lacks $file"
done

# Exactly the two calls of the public header, nothing of the internals or
# of the standard library.
exports=$(x86_64-w64-mingw32-objdump -p "$kit/bin/textout.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' | c++filt)
expected='writeTimestampedText(char const*, char const*)
writeTimestampedText(char const*, char const*, TimestampedTextOptions const&)'
[ "$exports" = "$expected" ] || fail "textout.dll exports:
$exports"

# Every DLL it needs is one Windows has, or one the kit carries beside it.
while read -r dll; do
  case $dll in
    KERNEL32.dll | msvcrt.dll) ;;
    *) [ -f "$kit/bin/$dll" ] || fail "textout.dll needs $dll, which the kit lacks" ;;
  esac
done < <(x86_64-w64-mingw32-objdump -p "$kit/bin/textout.dll" | sed -n 's/^\tDLL Name: //p')

# The pkg-config file finds the kit wherever it was unpacked.
includedir=$(PKG_CONFIG_PATH=$kit/lib/pkgconfig pkg-config --variable=includedir textout)
[ -f "$includedir/textout/timestamped_text.h" ] ||
  fail "textout.pc's includedir ($includedir) is not the kit's"

# A developer's project on MinGW-w64: the kit lies outside the compiler's
# tree, and the program links GCC's runtime DLLs, as MinGW-w64 programs do
# unless told otherwise, and as the kit's DLL does.
cat >"$work/toolchain.cmake" <<EOT
include("$ROOT/cmake/mingw-w64-x86_64.cmake")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
EOT
consumer=$work/build/consumer.exe
cmake -S "$ROOT/tests/install/consumer" -B "$work/build" --toolchain "$work/toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$kit" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
grep -qx $'\tDLL Name: textout.dll' <<<"$(x86_64-w64-mingw32-objdump -p "$consumer")" ||
  fail "the consumer does not load textout.dll"

# Run as a Windows user would, with the kit's bin folder on the PATH.
WINEPATH=$("${wine_again[@]}" winepath -w "$kit/bin" | tr -d '\r')
export WINEPATH
mkdir "$work/run"
cd "$work/run"
text="stored by a program built against the writer's kit"
path=$("${wine_again[@]}" "$consumer" notes "$text" | tr -d '\r') || fail "the consumer failed to store its text"
case $path in
  ./notes/*.txt) [ "$(cat "$path")" = "$text" ] || fail "$path does not hold the text" ;;
  *) fail "the consumer printed '$path', not ./notes/<time>.txt" ;;
esac
# A missing parent folder is reported as std::errc::no_such_file_or_directory
# to the program, across the DLL's boundary.
status=0
"${wine_again[@]}" "$consumer" missing/notes "$text" 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "a missing parent folder ended the consumer with status $status, not 3"
wine_settles

exit "$failed"

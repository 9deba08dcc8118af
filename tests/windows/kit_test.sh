#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The writer's kit for Windows developers: one folder of its own name with
# its files, a DLL that exports exactly the C functions and carries its own
# C++ runtime, and a C++ and a C project built with MinGW-w64 against the
# unpacked kit, through find_package and the project's own toolchain file
# as the docs show it, that store a text under Wine and read every field of
# its result.
#
#   tests/windows/kit_test.sh textout-<version>-win64.zip
set -euo pipefail
. "$(dirname "$0")/lib.sh"
zip=$1
name=$(basename "$zip" .zip)
kit=$work/unpacked/$name

# Unpacked in place, it makes one folder, of its own name.
top=$(unzip -Z1 "$zip" | cut -d/ -f1 | sort -u)
[ "$top" = "$name" ] || fail "$(basename "$zip") unpacks into $(tr '\n' ' ' <<<"$top")rather than $name/"
unzip -q "$zip" -d "$work/unpacked"
for file in bin/textout.dll lib/libtextout.dll.a lib/textout.lib lib/textout.def \
  include/textout/textout.h include/textout/textout.hpp include/textout/textout_export.h \
  lib/cmake/textout/textoutConfig.cmake lib/cmake/textout/textoutConfigVersion.cmake \
  lib/cmake/textout/textoutTargets.cmake lib/pkgconfig/textout.pc; do
  [ -f "$kit/$file" ] || fail "$(basename "$zip") lacks $file"
done
# No runtime DLLs of GCC's: the writer's DLL holds its own.
others=$(find "$kit/bin" -type f ! -name textout.dll)
[ -z "$others" ] || fail "the kit's bin/ holds more than textout.dll: $others"

# Exactly the C functions its .def names, and only Windows's own DLLs.
"$(dirname "$0")/dll_exports_test.sh" "$kit/bin/textout.dll" "$kit/lib/textout.def" >/dev/null ||
  fail "textout.dll's exports or imports: $("$(dirname "$0")/dll_exports_test.sh" \
    "$kit/bin/textout.dll" "$kit/lib/textout.def" 2>&1)"

# The pkg-config file finds the kit wherever it was unpacked.
includedir=$(PKG_CONFIG_PATH=$kit/lib/pkgconfig pkg-config --variable=includedir textout)
[ -f "$includedir/textout/textout.h" ] ||
  fail "textout.pc's includedir ($includedir) is not the kit's"

# Developers' projects on MinGW-w64, configured as docs/WRITER.md says:
# the project's toolchain file unchanged, the kit given as a prefix.
build_consumer() {
  local source=$1 build=$2
  cmake -S "$source" -B "$build" --toolchain "$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$kit" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; return 1; }
  cmake --build "$build" >"$build.build.log" 2>&1 || { cat "$build.build.log"; return 1; }
}
build_consumer "$ROOT/tests/install/consumer" "$work/cpp" || fail "the C++ consumer did not build"
build_consumer "$ROOT/tests/install/c_consumer" "$work/c" || fail "the C consumer did not build"
[ "$failed" -eq 0 ] || exit 1
for program in "$work/cpp/consumer.exe" "$work/c/c_consumer.exe"; do
  grep -qx $'\tDLL Name: textout.dll' <<<"$(x86_64-w64-mingw32-objdump -p "$program")" ||
    fail "$(basename "$program") does not load textout.dll"
done

# Run as a Windows user would, with the kit's bin folder on the PATH.
WINEPATH=$("${wine_again[@]}" winepath -w "$kit/bin" | tr -d '\r')
export WINEPATH
mkdir "$work/run"
cd "$work/run"
text="stored by a program built against the writer's kit"

# The C++ layer: the path printed, and a missing parent told as
# std::errc::no_such_file_or_directory across the DLL's boundary.
path=$("${wine_again[@]}" "$work/cpp/consumer.exe" notes "$text" | tr -d '\r') ||
  fail "the C++ consumer failed to store its text"
case $path in
  ./notes/*.txt) [ "$(cat "$path")" = "$text" ] || fail "$path does not hold the text" ;;
  *) fail "the C++ consumer printed '$path', not ./notes/<time>.txt" ;;
esac
status=0
"${wine_again[@]}" "$work/cpp/consumer.exe" missing/notes "$text" 2>/dev/null || status=$?
[ "$status" -eq 3 ] || fail "a missing parent folder ended the C++ consumer with status $status, not 3"

# The C interface: every field of both results; the stored file opened
# through its UTF-16 path.
fields=$("${wine_again[@]}" "$work/c/c_consumer.exe" notes "$text" | tr -d '\r') ||
  fail "the C consumer failed to store its text: $fields"
path=$(sed -n 's/^path=//p' <<<"$fields")
expected="ok=1
error=0
message=success
system_error=0
path=$path
path_left=0
temporary_path=(none)
wide_path_opens=1
read_back=1"
[ "$fields" = "$expected" ] || fail "the C consumer's fields for a stored text: $fields"
case $path in
  ./notes/*.txt) [ "$(cat "$path")" = "$text" ] || fail "$path does not hold the text" ;;
  *) fail "the C consumer's path is '$path', not ./notes/<time>.txt" ;;
esac
status=0
fields=$("${wine_again[@]}" "$work/c/c_consumer.exe" missing/notes "$text" | tr -d '\r') ||
  status=$?
[ "$status" -eq 3 ] || fail "a missing parent folder ended the C consumer with status $status, not 3"
system_error=$(sed -n 's/^system_error=//p' <<<"$fields")
expected="ok=0
error=2
message=no such file or directory
system_error=$system_error
path=
path_left=0
temporary_path=(none)"
if [ "$fields" != "$expected" ] || [ "${system_error:-0}" -eq 0 ]; then
  fail "the C consumer's fields for a missing parent: $fields"
fi
[ ! -e missing ] || fail "the failed call made something"
wine_settles

exit "$failed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# textout.dll exports exactly the functions its .def file names, nothing of
# its internals or of the C++ runtime linked into it, and needs no DLL but
# those every Windows has: GCC's runtime is inside it.
#
#   dll_exports_test.sh TEXTOUT.dll TEXTOUT.def
set -euo pipefail
dll=$1 def=$2
objdump=x86_64-w64-mingw32-objdump
failed=0

expected=$(sed -n '/^EXPORTS/,$s/^ \{1,\}\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' "$def" | sort)
exports=$("$objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\t\[ *[0-9]*\] //p' | sort)
echo "$exports"
[ -n "$expected" ] || { echo "no exports named in $def"; exit 1; }
if [ "$exports" != "$expected" ]; then
  echo "$(basename "$dll") should export exactly:"
  echo "$expected"
  failed=1
fi

imports=$("$objdump" -p "$dll" | sed -n 's/^\tDLL Name: //p' | sort)
unexpected=$(grep -vxE 'KERNEL32\.dll|msvcrt\.dll|ADVAPI32\.dll' <<<"$imports" || true)
if [ -n "$unexpected" ]; then
  echo "$(basename "$dll") needs DLLs Windows does not have:"
  echo "$unexpected"
  failed=1
fi
exit "$failed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared writer exports its public functions and nothing else: no
# internal textout::detail function and no standard library code.
#
#   exports_test.sh LIBRARY
set -euo pipefail
library=$1

symbols=$(nm -D --defined-only --demangle "$library" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
echo "$symbols"
echo "$symbols" | grep -qE '^writeTimestampedText\(char const\*, char const\*\)(@@TEXTOUT_1)?$' ||
  { echo "writeTimestampedText(char const*, char const*) is not exported"; exit 1; }
unexpected=$(echo "$symbols" | grep -v '^writeTimestampedText(' || true)
[ -z "$unexpected" ] || { echo "exported but not public:"; echo "$unexpected"; exit 1; }

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared writer exports the C functions its version script names, each
# at the script's version, and nothing else: no internal function, no C++
# symbol and no standard library code.
#
#   exports_test.sh LIBRARY VERSION_SCRIPT
set -euo pipefail
library=$1 script=$2

# The script's version node and its global names, in order.
node=$(sed -n 's/^\([A-Z0-9_]*\) {$/\1/p' "$script")
expected=$(sed -n '/global:/,/local:/s/^ *\([a-z_]*\);$/\1/p' "$script" | sed "s/\$/@@$node/" | sort)
symbols=$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sort)
echo "$symbols"
if [ -z "$node" ] || [ -z "$expected" ]; then
  echo "no version node or names in $script"
  exit 1
fi
[ "$symbols" = "$expected" ] || { echo "expected exactly:"; echo "$expected"; exit 1; }

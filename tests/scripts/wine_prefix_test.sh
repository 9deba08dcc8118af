#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/windows makes its Wine prefix once, and keeps it only when Wine's
# start of it succeeded and wrote the registry. A failed start is shown with
# what Wine printed and made once more from nothing, after its server is
# stopped; a second failure stands. A fake Wine plays each start in turn.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  printf 'FAIL %s: %s\n' "$1" "$2" >&2
  failures=$((failures + 1))
}

# The build's Wine wrapper: each start plays the next line of
# $work/outcomes, "status#registry written (yes or no)#what Wine prints",
# and records whether the prefix held anything when it began.
mkdir -p "$work/build" "$work/bin"
cat >"$work/build/wine" <<'EOF'
#!/usr/bin/env bash
work=$(dirname "$0")/..
run=$(($(grep -c '^wine ' "$work/calls") + 1))
if [ -e "$WINEPREFIX" ]; then state=stale; else state=clean; fi
printf 'wine %s %s\n' "$state" "$*" >>"$work/calls"
IFS='#' read -r status registry message < <(sed -n "${run}p" "$work/outcomes")
mkdir -p "$WINEPREFIX/drive_c"
touch "$WINEPREFIX/drive_c/start-$run"
[ "$registry" != yes ] || touch "$WINEPREFIX/system.reg"
[ -z "$message" ] || printf '%s\n' "$message" >&2
exit "$status"
EOF
# The loader and the server beside it, as Debian installs them.
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wine64"
printf '#!/bin/sh\necho "wineserver $*" >>"%s/calls"\n' "$work" >"$work/bin/wineserver"
chmod +x "$work/build/wine" "$work/bin/wine64" "$work/bin/wineserver"

kernel32='wine: could not load kernel32.dll, status c0000135'
# name ^ the prefix before (none, half-made or whole) ^ outcomes, separated
# by ";" ^ status ^ the calls made, separated by ";"
cases=(
  "AFirstStartMakesThePrefix^none^0#yes^0^wine clean wineboot --init;wineserver -w"
  "AWholePrefixIsKept^whole^0#yes^0^"
  "AHalfMadePrefixIsMadeAfresh^half^0#yes^0^wine clean wineboot --init;wineserver -w"
  "AFailedStartIsMadeAfreshOnce^none^53#no#$kernel32;0#yes^0^wine clean wineboot --init;wineserver -k;wineserver -w;wine clean wineboot --init;wineserver -w"
  "AStartWithoutARegistryIsAFailure^none^0#no;0#yes^0^wine clean wineboot --init;wineserver -w;wine clean wineboot --init;wineserver -w"
  "ASecondFailureStands^none^53#no#$kernel32;1#no#wine: second;0#yes^1^wine clean wineboot --init;wineserver -k;wineserver -w;wine clean wineboot --init;wineserver -k;wineserver -w"
)
for row in "${cases[@]}"; do
  IFS='^' read -r name before outcomes status calls <<<"$row"
  printf '%s\n' "${outcomes//;/$'\n'}" >"$work/outcomes"
  : >"$work/calls"
  prefix=$work/build/wine-prefix
  rm -rf "$prefix"
  case $before in
    half) mkdir -p "$prefix/drive_c" ;;
    whole) mkdir -p "$prefix" && touch "$prefix/system.reg" ;;
  esac
  got=0
  (
    # shellcheck disable=SC2034 # read by the scripts' library
    ROOT=$root WINDOWS_BUILD_DIR=$work/build PATH=$work/bin:$PATH
    # shellcheck source=../../scripts/lib/common.sh
    . "$root/scripts/lib/common.sh"
    # shellcheck source=../../scripts/lib/windows.sh
    . "$root/scripts/lib/windows.sh"
    prepare_wine_prefix
  ) >"$work/out" 2>"$work/err" || got=$?
  [ "$got" -eq "$status" ] || fail "$name" "status $got, expected $status"
  [ "$(cat "$work/calls")" = "${calls//;/$'\n'}" ] ||
    fail "$name" "the calls were: $(tr '\n' ';' <"$work/calls")"
  if [ "$status" -eq 0 ]; then
    # What is kept is one start's prefix, with its registry.
    [ -f "$prefix/system.reg" ] || fail "$name" "no registry in the prefix"
    [ "$(find "$prefix/drive_c" -name 'start-*' 2>/dev/null | wc -l)" -le 1 ] ||
      fail "$name" "the prefix holds what more than one start made"
  elif [ -e "$prefix" ]; then
    fail "$name" "a failed prefix was left behind"
  fi
  # Each failed start is shown, with what Wine printed.
  failed=$(grep -c "start of the prefix failed" "$work/err" || true)
  starts=$(grep -c '^wine ' "$work/calls" || true)
  expected=$((status == 0 && starts > 0 ? starts - 1 : starts))
  [ "$failed" -eq "$expected" ] || fail "$name" "$failed failed starts shown, expected $expected"
  if [[ $outcomes == *"$kernel32"* ]] && ! grep -qF "  $kernel32" "$work/err"; then
    fail "$name" "what Wine printed was not shown"
  fi
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "all cases passed"

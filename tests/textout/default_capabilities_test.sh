#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The writer's tests as root in a default Docker container, which keeps only
# Docker's default capabilities (no CAP_SYS_ADMIN among them): they must all
# pass, and the only ones that skip are the full-disk test, which cannot make
# its tmpfs there, the exFAT one, which cannot mount its image, and the one
# without /proc, which cannot have a mount namespace to take /proc away in.
#
# Lowering the bounding set is enough for the program run under setpriv:
# when root starts a program, its permitted and effective sets become the
# bounding set (plus the inheritable set, emptied here too). The child's own
# /proc/self/status is read to make sure.
#
#   default_capabilities_test.sh TEXTOUT_TESTS
#
# Exits 77 (skipped) with its reason on the last line where it cannot drop
# root's capabilities.
set -euo pipefail
tests=$1

# Docker's default set, as its documentation lists it.
keep=chown,dac_override,fsetid,fowner,mknod,net_raw,setgid,setuid,setfcap,setpcap
keep=$keep,net_bind_service,sys_chroot,kill,audit_write
keepMask=0xa80425fb # the same capabilities as bits
sysAdmin=$((1 << 21))
drop=(setpriv --bounding-set "-all,+${keep//,/,+}" --inh-caps -all)

if [ "$(id -u)" -ne 0 ]; then
  echo "this check drops capabilities that only root has"
  exit 77
fi
if ! status=$("${drop[@]}" cat /proc/self/status 2>&1); then
  echo "$status"
  echo "cannot lower the capability bounding set here (setpriv needs CAP_SETPCAP)"
  exit 77
fi
effective=$((0x$(echo "$status" | awk '$1 == "CapEff:" { print $2 }')))
printf 'effective capabilities in the child: %#x\n' "$effective"
if [ $((effective & sysAdmin)) -ne 0 ] || [ $((effective & ~keepMask)) -ne 0 ]; then
  echo "the child kept capabilities beyond Docker's default set"
  exit 1
fi

output=$("${drop[@]}" "$tests" 2>&1) || {
  echo "$output"
  echo "the writer's tests failed with Docker's default capabilities"
  exit 1
}
skipped=$(echo "$output" | sed -n 's/^\[  SKIPPED \] \([^ ]*\) (.*/\1/p')
reasons=$(echo "$output" | grep -A1 ': Skipped$' | grep -v -e ': Skipped$' -e '^--$' | sort -u)
echo "skipped: ${skipped:-none}"
echo "because: ${reasons:-nothing}"
expected="TempFolderTest.ADiskThatFillsUpLeavesNothingBehind
TempFolderTest.StoresTextsOnExfatThroughFuse
TempFolderTest.StoresTextsWithoutProc"
if [ "$(echo "$skipped" | sort)" != "$expected" ] ||
  [[ $reasons != *"fsopen needs CAP_SYS_ADMIN"* ]]; then
  echo "$output"
  echo "expected only the full-disk, exFAT and no-/proc tests to skip, the full-disk one for want of CAP_SYS_ADMIN"
  exit 1
fi

#!/bin/sh
# SPDX-License-Identifier: MIT
# Servers that a harness can leave behind, logged where the harness logs
# its servers (TEAPOT_XVFB_LOG) with this script as the one that started
# them. Its argument says how:
#   running  an Xvfb left running, as by a harness that forgot to stop it;
#   socket   an Xvfb killed, its socket left, its lock file since removed;
#   lock     an Xvfb killed, its lock file left, its socket since removed;
#   reused   an Xvfb stopped as it should be, and another, not logged, then
#            started on the same display and left running, its socket with
#            the first one's inode number, as ext4 reuses them.
# The others run on a display chosen far above those Xvfb picks for itself,
# so that no other server on the machine takes it over before the check,
# and named on the command line, so that they make a lock file, as a server
# started with -displayfd does not. What it starts, "<process id>
# <display>" a line, goes to TINY_SUITE_LEFTOVERS, for the test to clean up
# afterwards.
set -eu
mode=$1

# Starts Xvfb on a display of its choosing; sets pid and display.
start_any() {
  number=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  pid=$!
  echo "$pid" >>"$TINY_SUITE_LEFTOVERS"
  while [ ! -s "$number" ]; do
    kill -0 "$pid" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
    sleep 0.05
  done
  display=$(head -n1 "$number")
  rm -f "$number"
}

# Starts Xvfb on the given display, and waits until its socket and lock file
# are there; fails if the display is taken. Sets pid.
start_on() {
  Xvfb ":$1" -nolisten tcp </dev/null >/dev/null 2>&1 &
  pid=$!
  echo "$pid $1" >>"$TINY_SUITE_LEFTOVERS"
  until [ -S "/tmp/.X11-unix/X$1" ] && [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" = "$pid" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
}

# Starts Xvfb on a free display in 600-999, trying others while one is taken;
# sets pid and display.
start_high() {
  tries=0
  display=$((600 + $(od -An -N2 -tu2 /dev/urandom) % 400))
  until start_on "$display"; do
    tries=$((tries + 1))
    [ $tries -lt 20 ] || { echo "Xvfb did not start"; exit 1; }
    display=$((600 + $(od -An -N2 -tu2 /dev/urandom) % 400))
  done
}

# Ends the server with the given signal and waits until it is gone.
end() {
  kill "-$1" "$pid"
  wait "$pid" || true
}

log() { echo "$display $pid $(stat -c %i "/tmp/.X11-unix/X$display") leave_server.sh $mode" >>"$TEAPOT_XVFB_LOG"; }

case $mode in
  running)
    start_any
    log
    ;;
  socket | lock)
    start_high
    log
    end KILL
    if [ "$mode" = socket ]; then
      rm "/tmp/.X$display-lock"
    else
      rm "/tmp/.X11-unix/X$display"
    fi
    ;;
  reused)
    start_high
    end TERM
    first=$pid
    start_on "$display" || { echo "Xvfb did not start again on :$display"; exit 1; }
    # Logged now, with the new socket's inode: what ext4 gives most times,
    # made certain.
    pid=$first
    log
    ;;
esac

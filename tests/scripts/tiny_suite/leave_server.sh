#!/bin/sh
# SPDX-License-Identifier: MIT
# What a harness that forgot to stop its server does: starts an Xvfb, logs
# it where the harness logs its servers (TEAPOT_XVFB_LOG), and ends with the
# server still running. Its process id goes to TINY_SUITE_SERVER_PID_FILE,
# for the test to stop it afterwards.
set -eu
number=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
pid=$!
echo "$pid" >"$TINY_SUITE_SERVER_PID_FILE"
while [ ! -s "$number" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
  sleep 0.05
done
display=$(head -n1 "$number")
rm -f "$number"
echo "$display $pid $(stat -c %i "/tmp/.X11-unix/X$display")" >>"$TEAPOT_XVFB_LOG"

#!/bin/sh
# Runs a command with a virtual X display of its own, so that Wine shows real windows to the test.
# The display number comes from the process id; a number in use is skipped.
set -u
display=$((200 + $$ % 3000))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
tries=0
until [ -S "/tmp/.X11-unix/X$display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 100 ]; then
    echo "run-under-xvfb: Xvfb :$display did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
DISPLAY=":$display" "$@"

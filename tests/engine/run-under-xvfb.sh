#!/bin/sh
# run-under-xvfb.sh PREFIX COMMAND...: runs COMMAND with a virtual X display and a Wine prefix of its
# own, so that Wine shows real windows to the test. A prefix of its own means a Wine server and
# desktop of its own: the shared prefix's desktop may have started without any display, and a
# desktop keeps the display it started with.
set -u
prefix=$1
shift
export WINEPREFIX="$prefix"
unset DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
# A server of this prefix left from an interrupted run would keep its old desktop.
wineserver -k >/dev/null 2>&1

# The display number comes from the process id; a number in use is skipped.
display=$((200 + $$ % 3000))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
stop() {
  wineserver -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
}
trap stop EXIT
tries=0
until [ -S "/tmp/.X11-unix/X$display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 100 ]; then
    echo "run-under-xvfb: Xvfb :$display did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
export DISPLAY=":$display"
"$@"

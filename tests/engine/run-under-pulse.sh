#!/bin/sh
# run-under-pulse.sh DIR COMMAND...: runs COMMAND with a sound device that keeps real time: a private
# PulseAudio daemon with a null sink at 8000 Hz mono, reached by Wine's pulse driver through
# PULSE_SERVER. The daemon runs without D-Bus as an ordinary process with its state and log in DIR,
# and is stopped by its process id. Its socket lies in a short folder of its own under /tmp, removed
# when the daemon stops: a unix socket's path holds at most 107 bytes, and a daemon told a longer one
# starts, logs nothing about it and never makes the socket, so a socket under DIR (in the build tree)
# failed in clones whose own path has 67 characters or more. Exits 77 when no daemon can be started,
# saying why.
set -u
dir=$1
shift
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"
command -v pulseaudio >/dev/null 2>&1 || { echo "run-under-pulse: pulseaudio is not installed" >&2; exit 77; }
sockdir=$(mktemp -d /tmp/sonvel-pulse.XXXXXX) || { echo "run-under-pulse: no folder for the socket under /tmp" >&2; exit 77; }
socket=$sockdir/native
log=$dir/pulseaudio.log
XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" HOME="$dir/home" \
  pulseaudio -n --daemonize=no --exit-idle-time=30 --use-pid-file=no --disallow-module-loading \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
    -L "module-null-sink sink_name=speaker rate=8000 channels=1 format=s16le" \
    </dev/null >"$log" 2>&1 &
daemon=$!
stop() {
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  rm -rf "$sockdir"
}
# A daemon whose script was killed outright ends by itself half a minute after its last client (its
# socket's folder then stays behind in /tmp).
trap stop EXIT
trap 'exit 143' TERM INT HUP
tries=0
until [ -S "$socket" ]; do
  why=""
  if ! kill -0 "$daemon" 2>/dev/null; then
    wait "$daemon"
    why="it exited with status $?"
  elif [ $tries -ge 100 ]; then
    why="it made no socket at $socket within 10 s"
    [ ${#socket} -le 107 ] || why="$why: that path has ${#socket} bytes, more than a unix socket holds (107)"
  fi
  if [ -n "$why" ]; then
    if [ -s "$log" ]; then
      echo "run-under-pulse: the PulseAudio daemon did not start: $why; the end of $log:" >&2
      tail -n 20 "$log" | sed 's/^/  /' >&2
    else
      echo "run-under-pulse: the PulseAudio daemon did not start: $why; it logged nothing ($log)" >&2
    fi
    exit 77
  fi
  tries=$((tries + 1))
  sleep 0.1
done
export PULSE_SERVER="unix:$socket"
# No ALSA device: whatever plays, plays on the clocked sink.
export ALSA_CONFIG_PATH="$dir/no-alsa.conf"
echo "# no devices" >"$ALSA_CONFIG_PATH"
"$@"

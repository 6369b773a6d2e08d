#!/bin/sh
# run-under-pulse.sh DIR COMMAND...: runs COMMAND with a sound device that keeps real time: a private
# PulseAudio daemon with a null sink at 8000 Hz mono, reached by Wine's pulse driver through
# PULSE_SERVER. The daemon runs without D-Bus as an ordinary process with its socket and state in
# DIR, and is stopped by its process id. Exits 77 when no daemon can be started.
set -u
dir=$1
shift
mkdir -p "$dir/runtime" "$dir/home"
chmod 700 "$dir/runtime"
rm -f "$dir/runtime/native"
command -v pulseaudio >/dev/null 2>&1 || { echo "run-under-pulse: pulseaudio is not installed" >&2; exit 77; }
XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" HOME="$dir/home" \
  pulseaudio -n --daemonize=no --exit-idle-time=30 --use-pid-file=no --disallow-module-loading \
    -L "module-native-protocol-unix socket=$dir/runtime/native auth-anonymous=1" \
    -L "module-null-sink sink_name=speaker rate=8000 channels=1 format=s16le" \
    </dev/null >"$dir/pulseaudio.log" 2>&1 &
daemon=$!
stop() {
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
}
# A daemon whose script was killed outright ends by itself half a minute after its last client.
trap stop EXIT
trap 'exit 143' TERM INT HUP
tries=0
until [ -S "$dir/runtime/native" ]; do
  if ! kill -0 "$daemon" 2>/dev/null || [ $tries -ge 100 ]; then
    echo "run-under-pulse: the PulseAudio daemon did not start (see $dir/pulseaudio.log)" >&2
    exit 77
  fi
  tries=$((tries + 1))
  sleep 0.1
done
export PULSE_SERVER="unix:$dir/runtime/native"
# No ALSA device: whatever plays, plays on the clocked sink.
export ALSA_CONFIG_PATH="$dir/no-alsa.conf"
echo "# no devices" >"$ALSA_CONFIG_PATH"
"$@"

#!/bin/sh
# Runs the receive-path bench of the cross tree under Wine, playing into an ALSA file device of its
# own. Usage: bench/engine/run-receive-bench.sh [parts per stream]
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
win="$root/build/win32"
audio="$win/audio/bench"
mkdir -p "$audio"
: > "$audio/capture.raw"
cat > "$audio/asound.conf" <<CONF
pcm.!default {
  type asym
  playback.pcm { type file; slave.pcm null; file "$audio/playback.raw"; format raw }
  capture.pcm { type file; slave.pcm null; file "/dev/null"; infile "$audio/capture.raw"; format raw }
}
pcm.null { type null }
CONF
export WINEPREFIX="$win/wine" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$audio/asound.conf" SONVEL_SOURCE_DIR="$root" SONVEL_BINARY_DIR="$win"
cmake --build "$win" --target engine_receive_bench >/dev/null
echo "== engine_receive_bench (Wine)"
wine "$win/bench/engine_receive_bench.exe" "$@"

#!/bin/sh
# Runs the transmit-path bench of the cross tree under Wine, capturing from an ALSA file device of its
# own (through the plug that Wine's capture needs). Usage: bench/engine/run-transmit-bench.sh [blocks]
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
win="$root/build/win32"
audio="$win/audio/transmit-bench"
mkdir -p "$audio"
: > "$audio/capture.raw"
cat > "$audio/asound.conf" <<CONF
pcm.!default {
  type asym
  playback.pcm { type file; slave.pcm null; file "$audio/playback.raw"; format raw }
  capture.pcm "microphone"
}
pcm.microphone { type plug; slave { pcm "capturefile"; format S32_LE; rate unchanged; channels unchanged } }
pcm.capturefile { type file; slave.pcm "null"; file "/dev/null"; infile "$audio/capture.raw"; format "raw" }
pcm.null { type null }
CONF
export WINEPREFIX="$win/wine" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ALSA_CONFIG_PATH="$audio/asound.conf" SONVEL_SOURCE_DIR="$root" SONVEL_BINARY_DIR="$win"
export SONVEL_CAPTURE_FILE="$audio/capture.raw"
cmake --build "$win" --target engine_transmit_bench >/dev/null
echo "== engine_transmit_bench (Wine)"
wine "$win/bench/engine_transmit_bench.exe" "$@"

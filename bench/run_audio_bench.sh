#!/usr/bin/env bash
# Runs build/bench/audio_bench once against a PulseAudio server and once
# against PipeWire's pulse server, each started here with a null sink as its
# default sink as the test command starts them, one after the other so that
# neither run loads the other. All are stopped at the end. Arguments go to
# the bench (its resource folder defaults to build/resources); AUDIO_BENCH
# names another build of it (say, of the code before a change).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${AUDIO_BENCH:-build/bench/audio_bench}
[[ -x $bench ]] || { echo "build $bench first (cmake --build build --target audio_bench)"; exit 1; }
args=("$@")
((${#args[@]})) || args=(build/resources)

work=$(mktemp -d /tmp/qv418-audio-bench.XXXXXX)
pids=()
cleanup() {
  PULSE_SERVER="unix:$work/pulse/pulse.sock" pactl exit 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source tools/sound_servers.sh
start_pulseaudio "$work/pulse" "$work" || exit 1
start_pipewire "$work/pipewire" "$work" || exit 1

# The bench finds the server's processes by the sockets in XDG_RUNTIME_DIR.
status=0
echo "=== PulseAudio"
XDG_RUNTIME_DIR="$work/pulse" PULSE_SERVER="unix:$work/pulse/pulse.sock" "$bench" "${args[@]}" || status=1
echo
echo "=== PipeWire"
XDG_RUNTIME_DIR="$work/pipewire" PULSE_SERVER="unix:$work/pipewire/pulse/native" "$bench" "${args[@]}" || status=1
exit $status

#!/usr/bin/env bash
# Sets up what is missing (with the test tools), then runs every test: the
# unit tests and the end-to-end tests of the built program. The end-to-end
# tests get their own X server (Xvfb, with openbox as window manager) and
# their own PulseAudio server with a null sink; both are stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --test

work=$(mktemp -d /tmp/qv418-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "${PULSE_SERVER:-}" ]] && pactl exit 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo > /dev/null 2>&1 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse.sock"
pulseaudio -n --daemonize=yes --exit-idle-time=-1 -F /dev/null \
  --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse.sock" \
  --load="module-null-sink sink_name=qvnull" \
  --load="module-always-sink" > "$work/pulse.log" 2>&1 || { cat "$work/pulse.log"; exit 1; }
pactl set-default-sink qvnull

mkdir -p test-artefacts
# Extra arguments go to ctest (-R NAME runs the tests of one area).
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"

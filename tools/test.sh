#!/usr/bin/env bash
# Sets up what is missing (with the test tools), then runs every test: the
# unit tests, the threaded tests, the fuzz target and the end-to-end tests of
# the built program, then all of them again on a second build under
# AddressSanitizer and UBSan (build-sanitize), and the threaded tests on a
# third under ThreadSanitizer (build-tsan). The end-to-end tests get their
# own X server (Xvfb, with openbox as window manager) and their own
# PulseAudio server with a null sink; beside it runs PipeWire's pulse server
# (pipewire, wireplumber and pipewire-pulse on a session bus of their own)
# with a null sink too, for the audio test's second run; the Wayland test
# starts Weston compositors of its own. All are stopped at the end. QV_JOBS
# bounds the sanitizer builds' parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
bash tools/setup.sh --test
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=ON -DBUILD_TESTING=ON -DQV_WERROR=ON \
  -UCLANGXX > build-sanitize.log 2>&1 ||
  { cat build-sanitize.log; exit 1; }
rm -f build-sanitize.log
cmake --build build-sanitize -j "${QV_JOBS:-$(nproc)}"
# The threaded tests alone under ThreadSanitizer, built by clang: the command
# queue (readerwriterqueue) tells the sanitizer of its fences only under
# clang, and GCC's sanitizer cannot see them.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang > build-tsan.log 2>&1 || { cat build-tsan.log; exit 1; }
rm -f build-tsan.log
cmake --build build-tsan -j "${QV_JOBS:-$(nproc)}"

work=$(mktemp -d /tmp/qv418-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "${PULSE_SERVER:-}" ]] && pactl exit 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a check until it holds, for up to 5 s.
within_5s() {
  for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The end-to-end tests show the program on this X server: a desktop's
# Wayland display, which Qt would take first, is left out.
unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_QPA_PLATFORM
# A display number nobody uses.
display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
within_5s xdpyinfo > /dev/null 2>&1 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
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

# PipeWire's pulse server, in a runtime folder of its own; the audio test's
# second run finds it through QV_PIPEWIRE_SERVER. WirePlumber reads
# tools/test-config too, which leaves out the machine's devices and the
# Bluetooth monitor (it needs systemd's login records), and keeps its state
# in the test's folder.
pw_dir="$work/pipewire"
mkdir -p "$pw_dir"
chmod 700 "$pw_dir"
read -r dbus_address dbus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd ' ')
pids+=("$dbus_pid")
pw_programs=()
pw_pids=()
pipewire_run() {  # pipewire_run program: started in the PipeWire folder, on its bus
  env -u PULSE_SERVER XDG_RUNTIME_DIR="$pw_dir" PIPEWIRE_RUNTIME_DIR="$pw_dir" DBUS_SESSION_BUS_ADDRESS="$dbus_address" \
    XDG_CONFIG_HOME="$PWD/tools/test-config" XDG_STATE_HOME="$work/state" "$1" > "$work/$1.log" 2>&1 &
  pids+=($!)
  pw_programs+=("$1")
  pw_pids+=($!)
}
# The PipeWire programs that have ended, each with its status, one a line.
pipewire_ended() {
  local i status
  for i in "${!pw_pids[@]}"; do
    kill -0 "${pw_pids[$i]}" 2>/dev/null && continue
    status=0
    wait "${pw_pids[$i]}" || status=$?
    echo "${pw_programs[$i]} ended with status $status"
  done
}
pipewire_runs() {
  local pid
  for pid in "${pw_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
}
pipewire_failed() {  # pipewire_failed what: says what did not happen, which program ended, and the logs
  local program
  echo "PipeWire's pulse server did not start: $1"
  pipewire_ended
  for program in "${pw_programs[@]}"; do
    echo "$program's log:"
    sed 's/^/  | /' "$work/$program.log"
  done
  exit 1
}
pw_pactl() { PULSE_SERVER="$QV_PIPEWIRE_SERVER" pactl "$@"; }
# WirePlumber makes the lone sink the default one: it runs and has taken
# the sink up (it is what links a stream to the sink).
sink_taken_up() { [[ "$(pw_pactl get-default-sink 2>/dev/null)" == qvnull ]]; }
pipewire_run pipewire
within_5s test -S "$pw_dir/pipewire-0" || pipewire_failed "no socket"
pipewire_run wireplumber
pipewire_run pipewire-pulse
export QV_PIPEWIRE_SERVER="unix:$pw_dir/pulse/native"
within_5s pw_pactl info > /dev/null 2>&1 || pipewire_failed "the pulse server does not answer"
pw_pactl load-module module-null-sink sink_name=qvnull > /dev/null || pipewire_failed "no null sink"
within_5s sink_taken_up || pipewire_failed "WirePlumber did not take the null sink up"
pipewire_runs || pipewire_failed "a program ended"

mkdir -p test-artefacts
# Extra arguments go to ctest (-R NAME runs the tests of one area). Both
# builds run, whatever the first one gives.
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@" || status=1
echo "Under AddressSanitizer and UBSan:"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" "$@" || status=1
echo "Under ThreadSanitizer:"
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" "$@" || status=1
echo "tools/test.sh took $((SECONDS - started)) s"
exit $status

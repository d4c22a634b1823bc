# Sound servers of their own for the test command and the audio benchmark
# (sourced, not run): PulseAudio, and PipeWire's pulse server (pipewire,
# wireplumber and pipewire-pulse on a session bus of their own), each in a
# runtime folder of its own with the null sink qvnull as its default sink.
# What they start goes into the caller's array `pids`, to be stopped at the
# end; PulseAudio runs as a daemon, and `pactl exit` stops it.

# Runs a check until it holds, for up to 5 s.
within_5s() {
  for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done
  return 1
}

# runtime_dir DIR: made, for its owner alone, as a runtime folder must be.
runtime_dir() {
  mkdir -p "$1"
  chmod 700 "$1"
}

# start_pulseaudio DIR LOGS: its socket is DIR/pulse.sock.
start_pulseaudio() {
  runtime_dir "$1"
  XDG_RUNTIME_DIR="$1" pulseaudio -n --daemonize=yes --exit-idle-time=-1 -F /dev/null \
    --load="module-native-protocol-unix socket=$1/pulse.sock" \
    --load="module-null-sink sink_name=qvnull" \
    --load="module-always-sink" > "$2/pulse.log" 2>&1 || { cat "$2/pulse.log"; return 1; }
  PULSE_SERVER="unix:$1/pulse.sock" pactl set-default-sink qvnull
}

# start_pipewire DIR LOGS: its pulse socket is DIR/pulse/native.
start_pipewire() {
  local dir=$1 logs=$2 dbus_address dbus_pid program
  runtime_dir "$dir"
  read -r dbus_address dbus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd ' ')
  pids+=("$dbus_pid")
  for program in pipewire wireplumber pipewire-pulse; do
    env -u PULSE_SERVER XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" DBUS_SESSION_BUS_ADDRESS="$dbus_address" \
      "$program" > "$logs/$program.log" 2>&1 &
    pids+=($!)
    if [[ $program == pipewire ]]; then within_5s test -S "$dir/pipewire-0" || true; fi
  done
  local server="unix:$dir/pulse/native"
  within_5s env PULSE_SERVER="$server" pactl info > /dev/null 2>&1 || true
  PULSE_SERVER="$server" pactl load-module module-null-sink sink_name=qvnull > /dev/null &&
    PULSE_SERVER="$server" pactl set-default-sink qvnull ||
    { echo "PipeWire's pulse server did not start"; cat "$logs"/pipewire*.log "$logs/wireplumber.log"; return 1; }
}

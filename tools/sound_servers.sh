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

# What WirePlumber reads beside its own configuration: it leaves out the
# machine's devices and the Bluetooth monitor (which needs systemd's login
# records, missing where systemd is), so the server has the null sink alone.
sound_servers_config="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test-config"

# start_pipewire DIR LOGS: its pulse socket is DIR/pulse/native. When it
# does not start, says what did not happen, which of its programs ended and
# with what, and their logs, and fails.
start_pipewire() {
  local dir=$1 logs=$2 dbus_address dbus_pid program
  local server="unix:$dir/pulse/native"
  pw_programs=()
  pw_pids=()
  runtime_dir "$dir"
  read -r dbus_address dbus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd ' ')
  pids+=("$dbus_pid")
  for program in pipewire wireplumber pipewire-pulse; do
    env -u PULSE_SERVER XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" DBUS_SESSION_BUS_ADDRESS="$dbus_address" \
      XDG_CONFIG_HOME="$sound_servers_config" XDG_STATE_HOME="$logs/state" "$program" > "$logs/$program.log" 2>&1 &
    pids+=($!)
    pw_programs+=("$program")
    pw_pids+=($!)
    if [[ $program == pipewire ]]; then
      within_5s test -S "$dir/pipewire-0" || { pipewire_failed "no socket" "$logs"; return 1; }
      # The pulse server's folder, made before it starts and before pactl
      # asks anything of it: the two once made it at the same moment, and
      # the server did not start ("mkdir ... /pulse failed: File exists").
      runtime_dir "$dir/pulse"
    fi
  done
  # pactl asks only once the pulse server listens.
  within_5s test -S "$dir/pulse/native" || { pipewire_failed "no pulse socket" "$logs"; return 1; }
  within_5s env PULSE_SERVER="$server" pactl info > /dev/null 2>&1 ||
    { pipewire_failed "the pulse server does not answer" "$logs"; return 1; }
  PULSE_SERVER="$server" pactl load-module module-null-sink sink_name=qvnull > /dev/null ||
    { pipewire_failed "no null sink" "$logs"; return 1; }
  # WirePlumber makes the lone sink the default one once it has taken it up
  # (it is what links a stream to a sink).
  within_5s sink_is_default "$server" || { pipewire_failed "WirePlumber did not take the null sink up" "$logs"; return 1; }
  pipewire_runs || { pipewire_failed "a program ended" "$logs"; return 1; }
}
# pipewire_lost LOGS: when a program of the PipeWire set has ended since it
# started, says which, how it ended and the end of its log, stops the rest
# of the set and succeeds; a set that still runs fails it.
pipewire_lost() {
  local name pid
  pipewire_ended "PipeWire's set lost " || return 1
  for name in "${pw_ended[@]}"; do
    echo "the end of $name's log:"
    tail -n 30 "$1/$name.log" | sed 's/^/  | /'
  done
  for pid in "${pw_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pw_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  return 0
}
# pipewire_ended PREFIX: says, after PREFIX, each program of the PipeWire set
# that has ended and how (its status, or the signal that killed it), names
# them in pw_ended, and fails where none has.
pipewire_ended() {
  local i status
  pw_ended=()
  for i in "${!pw_pids[@]}"; do
    kill -0 "${pw_pids[$i]}" 2>/dev/null && continue
    status=0
    wait "${pw_pids[$i]}" 2>/dev/null || status=$?
    if ((status > 128)); then
      echo "$1${pw_programs[$i]}: killed by signal $((status - 128)) ($(kill -l $((status - 128))))"
    else
      echo "$1${pw_programs[$i]}: it ended with status $status"
    fi
    pw_ended+=("${pw_programs[$i]}")
  done
  ((${#pw_ended[@]} > 0))
}
# stop_sound_servers [DIR]: stops what start_pulseaudio (its runtime folder
# DIR) and start_pipewire started: the PulseAudio daemon, which is no child
# of the caller, by `pactl exit`, and every process in `pids`.
stop_sound_servers() {
  [[ -n ${1:-} ]] && PULSE_SERVER="unix:$1/pulse.sock" pactl exit 2> /dev/null
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  pids=()
}
sink_is_default() { [[ "$(PULSE_SERVER="$1" pactl get-default-sink 2>/dev/null)" == qvnull ]]; }
pipewire_runs() {
  local pid
  for pid in "${pw_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
}
pipewire_failed() {  # pipewire_failed what logs
  local i
  echo "PipeWire's pulse server did not start: $1"
  pipewire_ended "" || true
  for i in "${!pw_programs[@]}"; do
    echo "${pw_programs[$i]}'s log:"
    sed 's/^/  | /' "$2/${pw_programs[$i]}.log"
  done
}

# The cycle PipeWire's graph runs at now: the quantum of its driver as
# pw-profiler reckons each cycle's period (its fourth column, in
# microseconds), the most frequent over 2 s, as "N frames (X ms at R Hz)".
# pw-profiler only reads the graph's timings; it asks nothing of it. Its
# files go to the folder DIR. PIPEWIRE_RUNTIME_DIR names the server.
graph_quantum() {  # graph_quantum dir rate
  mkdir -p "$1"
  (cd "$1" && timeout -s INT 2 pw-profiler -o "$1/profiler.log" > "$1/pw-profiler.out" 2>&1)
  awk -v rate="$2" '$4 > 0 { n[$4]++ } END { for (p in n) if (n[p] > best) { best = n[p]; q = p }
    if (best) printf "%d frames (%.1f ms at %d Hz)\n", q * rate / 1e6 + 0.5, q / 1000, rate; else print "unknown" }' \
    "$1/profiler.log" 2> /dev/null
}

# The graph's default cycle in ms, from its settings: what a sink's monitor
# adds to the time of what it records.
graph_default_cycle_ms() {
  pw-metadata -n settings 2> /dev/null | awk -F"'" '$2 == "clock.quantum" { q = $4 } $2 == "clock.rate" { r = $4 }
    END { if (q && r) printf "%.3f\n", q * 1000 / r }'
}

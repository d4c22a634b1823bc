#!/usr/bin/env bash
# The program's sound on a quiet desktop, beside other clients of the same
# sink: `bash bench/quiet_desktop.sh [seconds]` (600 by default), run by
# hand. For PulseAudio, then PipeWire through the program's own PipeWire
# output, then PipeWire through its pulse server, as a program that reaches
# only that socket plays (each server started here with its null sink
# qvnull, as the test command starts them, one after the other, never two at
# once; QV_SERVERS chooses the runs: "PulseAudio PipeWire PipeWire-pulse" by
# default), on an X server and openbox of its own unless DISPLAY is set, it
#   - starts the program (QV418 names the binary, build/qv418 by default, so
#     a build of older code can be measured) saying every drop-out, lights
#     all 16 steps of the Rimshot row and runs it for `seconds`;
#   - plays beside it, on the same sink, a plain sine through pacat at that
#     client's default buffer, and Hydrogen with every step lit where
#     bench/hydrogen_beside.sh and hydrogen are there, unless QV_HYDROGEN=0
#     (on PipeWire its stream sets every client's cycle: the program's own
#     figures are taken without it);
#   - records each stream apart, by its own monitor (parecord
#     --monitor-stream, with 2 s fragments so that no recorder asks for a
#     low latency), and the sink's monitor, at the sink's own rate;
#   - counts per stream the drop-outs heard (runs of exact zeros of 1 ms or
#     more: inside the sound, as tests/e2e/lib.sh's `dropouts` finds them,
#     for the program and Hydrogen; anywhere within the tone, which never
#     stops, and within the sink's mix, where a run means every client fell
#     silent at once) and their total length;
#   - prints the program's lines with their wall-clock time (but where it
#     placed each sound), each beside the longest stall of the machine
#     within 1 s of it (tests/e2e/stall_probe --list), the stalls over 10,
#     20 and 40 ms, the load, and the server's CPU while playing;
#   - on PipeWire, the graph's cycle (the driver's quantum, from
#     pw-profiler) and each stream's node.latency, once in the program's
#     silent minute after its start, before the Run, and once playing.
# Before each server's run it plants a drop-out (a tone whose feed stalls
# 100 ms) and shows whether its monitor-stream recording finds it: the
# counts rest on that. One summary block a server. The recordings and logs
# go to a temporary folder removed at the end, or to QV_KEEP=folder, kept.
# Needs pactl, pacat, parecord, sox, perl, jq, xdotool, Xvfb and openbox
# (and pw-profiler and pw-dump for PipeWire's figures).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
export LC_ALL=C
seconds=${1:-600}
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 10 ]] || { echo "usage: bash bench/quiet_desktop.sh [seconds, 10 or more]"; exit 2; }
exe=$(realpath -m "${QV418:-build/qv418}")
probe=$(realpath -m "${STALL_PROBE:-build/tests/stall_probe}")
[[ -x $exe ]] || { echo "no program at $exe: build it first (cmake --build build)"; exit 1; }
[[ -x $probe ]] || { echo "no stall probe at $probe: cmake --build build --target stall_probe"; exit 1; }
for tool in pactl pacat parecord sox soxi perl jq xdotool; do
  command -v "$tool" > /dev/null || { echo "this bench needs $tool"; exit 1; }
done
if [[ -n ${QV_KEEP:-} ]]; then
  work=$(realpath -m "$QV_KEEP")
  mkdir -p "$work" || exit 1
else
  work=$(mktemp -d /tmp/qv418-quiet.XXXXXX)
fi
export QV418=$exe QV_ARTEFACTS=$work
# The program shows on this X server: a desktop's Wayland display, which Qt
# would take first, is left out, as the test command does.
unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_QPA_PLATFORM
source tests/e2e/lib.sh
source tools/sound_servers.sh

pids=()       # the servers' processes (tools/sound_servers.sh)
ours=()       # everything else this bench starts, but the program
pulse_runtime=""
stop_servers() {
  stop_sound_servers "$pulse_runtime"
  pulse_runtime=""
}
stop_ours() {
  local pid
  for pid in "${ours[@]}"; do kill -- "$pid" 2> /dev/null && wait "$pid" 2> /dev/null; done
  ours=()
}
bench_clean_up() {
  clean_up
  stop_ours
  stop_servers
  [[ -z ${QV_KEEP:-} ]] && rm -rf "$work"
}
trap bench_clean_up EXIT

if [[ -z ${DISPLAY:-} ]]; then own_display || exit 1; fi

# --- what a stream is, and what its recording holds ------------------------

# The index of the first sink input that a jq condition picks, or nothing.
sink_input() { pactl -f json list sink-inputs 2> /dev/null | jq -r "[.[] | select($1)] | .[0].index // empty"; }
# Waits up to $1 s for such a sink input; prints its index.
wait_sink_input() {
  local index
  for _ in $(seq $(($1 * 10))); do
    index=$(sink_input "$2")
    [[ -n $index ]] && { echo "$index"; return 0; }
    sleep 0.1
  done
  return 1
}
recorders_up() { (($(pactl list short source-outputs 2> /dev/null | wc -l) >= $1)); }

# Records one sink input apart (its index), or with "sink" the sink's
# monitor, into a WAV file at the sink's rate ($rate), in 2 s fragments.
recorders=()
record() {  # record index|sink file
  local from=(--monitor-stream="$1")
  [[ $1 == sink ]] && from=(--device=qvnull.monitor)
  parecord "${from[@]}" --latency-msec=2000 --rate="$rate" --channels=2 --format=s16le --file-format=wav "$2" \
    2>> "$dir/recorders.log" &
  recorders+=($!)
}
stop_recorders() {
  local pid
  for pid in "${recorders[@]}"; do kill -INT "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; done
  recorders=()
}

# Runs of exact zeros of 1 ms or more anywhere between the first and the
# last sound of a recording, "start end" in seconds a line: a tone that
# never stops, or a sink that mixes one, has no silence of its own.
silences() {
  sox "$1" -t dat - remix 1 2> /dev/null | awk -v rate="$(soxi -r "$1")" '
    NR <= 2 { next }
    $2 == 0 { if (zeros++ == 0) from = $1; next }
    { if (heard && zeros >= rate / 1000) printf "%.4f %.4f\n", from, $1; zeros = 0; heard = 1 }'
}

# A tone fed to pacat through a pipe at real-time pace, from when its
# stream and the recorder are up, whose feed stalls for 100 ms half-way: the
# server's buffer runs dry, and the monitor-stream recording should show the
# run of zeros. Nothing may pile up ahead of the stream meanwhile, or the
# stall eats into that lead and nothing runs dry: a null sink that idled
# takes nothing for a few hundred ms after a stream starts (it rendered
# that far ahead at its idle latency), which a pipe's 64 KiB would hold.
# So the pipe is cut to a page, the feed never catches up on time it was
# held, and pacat asks for a short buffer.
planted_dropout() {
  local tone="$dir/plant.raw" rec="$dir/plant.wav" go="$dir/plant.go" index found
  # Long enough after the stall: a recorder in 2 s fragments loses the last
  # one when the stream it records ends.
  sox -n -t raw -r 44100 -e signed -b 16 -c 2 "$tone" synth 6 sine 440 vol 0.1
  rm -f "$go"
  perl -MTime::HiRes=time,sleep -e '
    open(my $f, "<", $ARGV[0]) or die; binmode $f; binmode STDOUT; $| = 1;
    fcntl(STDOUT, 1031, 4096);  # F_SETPIPE_SZ
    sleep 0.05 until -e $ARGV[1];
    my $t0 = time; my $n = 0;
    while (read($f, my $block, 1764)) {  # 10 ms a write
      print $block; $n++;
      if ($n == 150) { sleep 0.1; $t0 += 0.1 }
      my $wait = $t0 + $n * 0.01 - time;
      if ($wait < 0) { $t0 -= $wait } else { sleep $wait }
    }' "$tone" "$go" | pacat --raw --rate=44100 --channels=2 --format=s16le --latency-msec=20 --client-name=qv-bench-plant &
  local feed=$!
  index=$(wait_sink_input 5 '.properties["application.name"] == "qv-bench-plant"') || {
    touch "$go"
    kill "$feed" 2> /dev/null
    echo "planted drop-out: its stream never showed"
    return
  }
  record "$index" "$rec"
  wait_for 5 recorders_up 1
  touch "$go"
  wait "$feed"
  stop_recorders
  found=$(dropouts "$rec" | awk '{ printf "%s%.1f ms at %.3f s", n++ ? ", " : "", ($2 - $1) * 1000, $1 }')
  echo "planted drop-out (a feed stalled 100 ms at 1.5 s): ${found:-NOT FOUND in its monitor-stream recording}"
}

# --- the machine -----------------------------------------------------------

# utime + stime of a process, in clock ticks.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | awk '{ print $12 + $13 }'; }
ticks_per_s=$(getconf CLK_TCK)

# The graph's cycle and each stream node's latency, in one line.
graph_cycle() {  # graph_cycle name
  local quantum latencies
  quantum=$(graph_quantum "$dir/profiler-$1" "$rate")
  latencies=$(pw-dump 2> /dev/null | jq -r '[.[] | select(.type == "PipeWire:Interface:Node")
    | select(.info.props["node.latency"] != null)
    | "\(.info.props["application.name"] // .info.props["node.name"]) \(.info.props["node.latency"])"] | join(", ")')
  echo "cycle $1: quantum ${quantum:-unknown}; node.latency: ${latencies:-none}"
}

# Stalls of the machine near a time: the longest (ms) whose span meets the
# second either side of it.
stall_near() {  # stall_near epoch-seconds
  awk -v t="$1" '$1 == "stall" && $2 <= t + 1 && $2 + $3 / 1000 >= t - 1 && $3 > worst { worst = $3 }
    END { if (worst) printf "stall %.1f ms within 1 s", worst; else print "no stall of 5 ms within 1 s" }' "$dir/stalls.txt"
}
wall_clock() { awk -v t="$1" 'BEGIN { printf "%s.%d", strftime("%H:%M:%S", int(t)), (t - int(t)) * 10 }'; }

# One line for a stream's drop-outs: their count and total, and each one's
# wall-clock time (the recording's start, when its recorder began, plus its
# place) beside the longest stall near it.
heard_line() {  # heard_line label cuts-file recording started-epoch [what follows]
  local count total
  count=$(grep -c . "$2")
  total=$(awk '{ s += $2 - $1 } END { printf "%.1f", s * 1000 }' "$2")
  local what=${heard_what:-drop-out heard}
  ((count == 1)) || what=${what/drop-out/drop-outs}
  ((count == 1)) || what=${what/silence/silences}
  printf '%-8s: %d %s (%s ms) in %.0f s recorded%s\n' "$1" "$count" "$what" "$total" \
    "$(soxi -D "$3" 2> /dev/null || echo 0)" "${5:-}"
  while read -r from to; do
    local at
    at=$(awk -v s="$4" -v f="$from" 'BEGIN { printf "%.3f", s + f }')
    printf '   | %s  %.1f ms   [%s]\n' "$(wall_clock "$at")" "$(awk -v a="$from" -v b="$to" 'BEGIN { print (b - a) * 1000 }')" \
      "$(stall_near "$at")"
  done < <(head -n 10 "$2")
  ((count > 10)) && echo "   | ... $((count - 10)) more in $2"
}

# --- one server ------------------------------------------------------------

stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# The program started as the end-to-end tests start it, its standard error
# read line by line and stamped with the wall-clock time.
start_stamped() {
  release_keys
  app_log="$dir/qv418.log"
  app_started=1
  # Through the pulse server alone, the program finds no PipeWire socket.
  local pipewire="$dir/runtime"
  [[ $name == PipeWire-pulse ]] && pipewire="$dir/no-pipewire"
  (cd "$root" && XDG_RUNTIME_DIR="$dir/runtime" PIPEWIRE_RUNTIME_DIR="$pipewire" QV418_SAY_DROPOUTS=1 exec "$exe" \
    > >(stamp > "$app_log") 2>&1) &
  app_pid=$!
  main=$(wait_window "Kelbrint QV418") || { echo "the main window never showed"; return 1; }
  focus "$main"
  wait_for 10 main_ready "$main"
  xdotool key --clearmodifiers comma # the Rimshot row's page
  local step
  for step in $(seq 16); do click_step "$step"; done
  wait_for 5 lamp_lit 16 || { echo "the Rimshot row's steps did not light"; return 1; }
}

bench_on() {  # bench_on PulseAudio|PipeWire|PipeWire-pulse
  local name=$1 server_pids=() names=() index tone_index="" hydrogen_index="" hydrogen_pid="" hydrogen_says="" tone_pid
  dir="$work/$name"
  mkdir -p "$dir" "$dir/no-pipewire"
  if [[ $name == PulseAudio ]]; then
    start_pulseaudio "$dir/runtime" "$dir" || return 1
    pulse_runtime="$dir/runtime"
    export PULSE_SERVER="unix:$dir/runtime/pulse.sock"
    server_pids=("$(cat "$dir/runtime/pulse/pid")")
  else
    start_pipewire "$dir/runtime" "$dir" || return 1
    export PULSE_SERVER="unix:$dir/runtime/pulse/native" PIPEWIRE_RUNTIME_DIR="$dir/runtime"
    server_pids=("${pw_pids[0]}" "${pw_pids[2]}") # pipewire, pipewire-pulse
  fi
  rate=$(pactl list short sinks | awk '$2 == "qvnull"' | grep -o '[0-9]*Hz' | tr -d Hz)
  local plant
  plant=$(planted_dropout)

  start_stamped || { stop_app; stop_servers; return 1; }
  index=$(wait_sink_input 10 ".properties[\"application.process.id\"] == \"$app_pid\"") ||
    { echo "the program's stream never showed"; stop_app; stop_servers; return 1; }
  local cycle_silent="" cycle_playing=""
  [[ $name == PipeWire* ]] && cycle_silent=$(graph_cycle "in the program's silent minute, before the Run")

  sox -n -t raw -r 44100 -e signed -b 16 -c 2 - synth $((seconds + 60)) sine 440 vol 0.1 2> /dev/null |
    pacat --raw --rate=44100 --channels=2 --format=s16le --client-name=qv-bench-tone --stream-name=tone &
  tone_pid=$!
  ours+=("$tone_pid")
  tone_index=$(wait_sink_input 5 '.properties["application.name"] == "qv-bench-tone"') || echo "the tone's stream never showed"
  local hydrogen="not installed"
  if [[ ${QV_HYDROGEN:-1} == 0 ]]; then
    hydrogen="left out (QV_HYDROGEN=0)"
  elif [[ -f bench/hydrogen_beside.sh ]] && command -v hydrogen > /dev/null; then
    # In a process group of its own, so that a run that overstays is ended
    # whole.
    setsid bash bench/hydrogen_beside.sh $((seconds + 20)) > "$dir/hydrogen.log" 2>&1 &
    hydrogen_pid=$!
    ours+=("-$hydrogen_pid")
    # Once it plays, the helper names its stream in one line.
    wait_for 60 grep -q '^hydrogen plays: sink-input ' "$dir/hydrogen.log"
    hydrogen_says=$(grep -m 1 '^hydrogen plays: sink-input ' "$dir/hydrogen.log")
    hydrogen_index=$(sed -n 's/^hydrogen plays: sink-input \([0-9]*\).*/\1/p' <<< "$hydrogen_says")
    [[ -n $hydrogen_index ]] || hydrogen="did not play (see $dir/hydrogen.log)"
  elif [[ ! -f bench/hydrogen_beside.sh ]]; then
    hydrogen="no bench/hydrogen_beside.sh"
  fi

  local expected=1 started_at=()
  record "$index" "$dir/program.wav"
  started_at[0]=$EPOCHREALTIME
  [[ -n $tone_index ]] && { record "$tone_index" "$dir/tone.wav"; started_at[1]=$EPOCHREALTIME; expected=$((expected + 1)); }
  [[ -n $hydrogen_index ]] && { record "$hydrogen_index" "$dir/hydrogen.wav"; started_at[2]=$EPOCHREALTIME; expected=$((expected + 1)); }
  record sink "$dir/sink.wav"
  started_at[3]=$EPOCHREALTIME
  expected=$((expected + 1))
  wait_for 5 recorders_up "$expected" || echo "not every recorder started (see $dir/recorders.log)"

  "$probe" --list=5 > "$dir/stalls.txt" &
  local probe_pid=$!
  (while read -r load _ < /proc/loadavg; do echo "$load"; sleep 5; done) > "$dir/load.txt" &
  local load_pid=$!
  ours+=("$load_pid")
  local ticks_before_of=() ticks_after_of=() i
  for i in "${!server_pids[@]}"; do ticks_before_of[i]=$(cpu_ticks "${server_pids[i]}"); done
  local run_at=$EPOCHREALTIME
  focus "$main"
  click_content "$main" 390 43 134 # Run
  if [[ $name == PipeWire* && $seconds -ge 20 ]]; then
    sleep 10
    cycle_playing=$(graph_cycle "playing")
    sleep $((seconds - 12))
  else
    sleep "$seconds"
  fi
  focus "$main"
  click_content "$main" 390 43 166 # Stop
  local stop_at=$EPOCHREALTIME
  for i in "${!server_pids[@]}"; do
    ticks_after_of[i]=$(cpu_ticks "${server_pids[i]}")
    names[i]=$(cat "/proc/${server_pids[i]}/comm")
  done
  kill -TERM "$probe_pid"
  wait "$probe_pid"
  kill "$load_pid"
  wait "$load_pid" 2> /dev/null
  # What the sink still holds reaches the recordings, and the Stop lies
  # before the last fragment, which a recorder stopped loses.
  sleep 5
  stop_recorders
  kill "$tone_pid" 2> /dev/null
  wait "$tone_pid" 2> /dev/null
  if [[ -n $hydrogen_pid ]]; then
    # The helper, told to stop, closes Hydrogen as a user would.
    # A helper that takes longer is ended whole.
    kill -TERM "$hydrogen_pid" 2> /dev/null
    (sleep 20 && kill -- "-$hydrogen_pid" 2> /dev/null) &
    local watchdog=$!
    wait "$hydrogen_pid" 2> /dev/null
    kill "$watchdog" 2> /dev/null
  fi
  stop_ours
  focus "$main"
  quit_app
  wait_exit || stop_app
  app_pid=""
  stop_servers

  # The recordings judged side by side.
  # (Not a bare `wait`: the display this bench started is a child too.)
  local judges=()
  dropouts "$dir/program.wav" > "$dir/program.cuts" &
  judges+=($!)
  [[ -n $tone_index ]] && { silences "$dir/tone.wav" > "$dir/tone.cuts" & judges+=($!); }
  [[ -n $hydrogen_index ]] && { dropouts "$dir/hydrogen.wav" > "$dir/hydrogen.cuts" & judges+=($!); }
  silences "$dir/sink.wav" > "$dir/sink.cuts" &
  judges+=($!)
  wait "${judges[@]}"

  local played load stalls longest lines
  played=$(awk -v a="$run_at" -v b="$stop_at" 'BEGIN { printf "%.0f", b - a }')
  load=$(sort -n "$dir/load.txt" | sed -n '1p;$p' | paste -sd ' ' | awk '{ printf "%s to %s", $1, $2 }')
  stalls=$(sed -n 's/^stalls over 10\/20\/40 ms: //p' "$dir/stalls.txt")
  longest=$(head -n 1 "$dir/stalls.txt")
  echo "=== $name ($played s, load $load; stalls over 10/20/40 ms: $stalls, longest $longest ms)"
  echo "$plant"
  lines=$(grep -E '^[0-9.]+ qv418: ' "$app_log" | grep -v ' qv418: placed sound ')
  local said
  said=$(grep -c . <<< "$lines")
  heard_line program "$dir/program.cuts" "$dir/program.wav" "${started_at[0]}" "; $said line$( ((said == 1)) || echo s)"
  while read -r at line; do
    [[ -n $at ]] && printf '   | %s %s   [%s]\n' "$(wall_clock "$at")" "$line" "$(stall_near "$at")"
  done <<< "$lines"
  if [[ -n $tone_index ]]; then heard_line tone "$dir/tone.cuts" "$dir/tone.wav" "${started_at[1]}"; else echo "tone    : did not play"; fi
  if [[ -n $hydrogen_index ]]; then
    heard_line Hydrogen "$dir/hydrogen.cuts" "$dir/hydrogen.wav" "${started_at[2]}" " (${hydrogen_says#hydrogen plays: })"
  else
    echo "Hydrogen: $hydrogen"
  fi
  heard_what="silence of the whole mix" heard_line sink "$dir/sink.cuts" "$dir/sink.wav" "${started_at[3]}"
  [[ -n $cycle_silent ]] && echo "$cycle_silent"
  [[ -n $cycle_playing ]] && echo "$cycle_playing"
  local i share=()
  for i in "${!server_pids[@]}"; do
    share+=("${names[$i]} $(awk -v t="$((ticks_after_of[$i] - ticks_before_of[$i]))" -v hz="$ticks_per_s" -v a="$run_at" \
      -v b="$stop_at" 'BEGIN { printf "%.1f", t / hz / (b - a) * 100 }') %")
  done
  echo "server CPU playing (of a core): $(printf '%s, ' "${share[@]}" | sed 's/, $//')"
}

for server in ${QV_SERVERS:-PulseAudio PipeWire PipeWire-pulse}; do
  echo
  bench_on "$server"
done

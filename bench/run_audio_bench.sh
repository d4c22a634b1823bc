#!/usr/bin/env bash
# Runs build/bench/audio_bench against a PulseAudio server, then against a
# PipeWire server twice: through the program's own PipeWire output (as on a
# desktop, where its socket is reached) and through PipeWire's pulse server
# (as a program that reaches only that socket, in a sandbox, plays). Each
# server is started here with a null sink as its default sink, as the test
# command starts them, one after the other so that neither run loads the
# other; all are stopped at the end. On PipeWire each figure of a time to
# the sink is given at the sink's clock: the monitor's cycle (the graph's
# default cycle, from its settings) is taken off, and said; and while the
# bench plays, the cycle the graph runs at is shown every 30 s
# (pw-profiler, which asks nothing of the graph), with each stream's
# node.latency (pw-dump). Arguments go to the bench (its resource folder
# defaults to build/resources); AUDIO_BENCH names another build of it (say,
# of the code before a change); QV_SERVERS chooses the runs ("PulseAudio
# PipeWire PipeWire-pulse" by default).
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
mkdir -p "$work/no-pipewire"

# The graph's cycle every 30 s while the bench runs (PIPEWIRE_RUNTIME_DIR
# names the server).
watch_graph() {  # watch_graph label
  local n=0
  while sleep 30; do
    n=$((n + 1))
    echo "  [$1, $((n * 30)) s in: the graph's cycle $(graph_quantum "$work/profiler-$1-$n" 48000);" \
      "node.latency: $(pw-dump 2> /dev/null | jq -r '[.[] | select(.type == "PipeWire:Interface:Node")
        | select(.info.props["node.latency"] != null)
        | "\(.info.props["node.name"]) \(.info.props["node.latency"])"] | join(", ")')]"
  done
}

# The bench finds the server's processes by the sockets in XDG_RUNTIME_DIR.
status=0
for run in ${QV_SERVERS:-PulseAudio PipeWire PipeWire-pulse}; do
  echo
  case $run in
    PulseAudio)
      echo "=== PulseAudio"
      XDG_RUNTIME_DIR="$work/pulse" PULSE_SERVER="unix:$work/pulse/pulse.sock" "$bench" "${args[@]}" || status=1
      ;;
    PipeWire | PipeWire-pulse)
      export PIPEWIRE_RUNTIME_DIR="$work/pipewire"
      cycle=$(graph_default_cycle_ms)
      program_runtime="$work/pipewire"
      if [[ $run == PipeWire ]]; then
        echo "=== PipeWire, through the program's own PipeWire output"
      else
        echo "=== PipeWire, through its pulse server (the program reaches no PipeWire socket)"
        program_runtime="$work/no-pipewire"
      fi
      echo "(the graph's default cycle, which a sink's monitor adds: ${cycle:-unknown} ms)"
      watch_graph "$run" &
      watcher=$!
      # The bench hears the times to the sink through PipeWire's own monitor
      # stream (on its server's socket, whatever the program reaches), the
      # first bars through the pulse server, less the monitor's cycle.
      XDG_RUNTIME_DIR="$work/pipewire" PIPEWIRE_RUNTIME_DIR="$program_runtime" QV_BENCH_PIPEWIRE_SOCKET="$work/pipewire/pipewire-0" \
        PULSE_SERVER="unix:$work/pipewire/pulse/native" "$bench" "${args[@]}" --monitor=pipewire \
        ${cycle:+--monitor-cycle-ms=$cycle} || status=1
      kill "$watcher" 2> /dev/null
      wait "$watcher" 2> /dev/null || true
      ;;
    *) echo "no such run: $run (PulseAudio, PipeWire, PipeWire-pulse)"; status=1 ;;
  esac
done
exit $status

#!/usr/bin/env bash
# The sound server killed while the sequence plays: one line says so, the
# program goes on in time at a low cost, and when a server answers on the
# same socket again the steps are heard again. Then the fastest tempo: a
# roll whose onsets are found in a recording.
source "$(dirname "$0")/lib.sh"
log="$artefacts/server_loss_e2e.log"

# The test sound server, started as tools/test.sh starts it.
start_pulse() {
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 -F /dev/null \
    --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse.sock" \
    --load="module-null-sink sink_name=qvnull" \
    --load="module-always-sink" > "$artefacts/server-loss-pulse.log" 2>&1 && pactl set-default-sink qvnull
}
server_pid() { cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null; }
# CPU ticks (1/100 s) the program used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
# Whether the window changes within 0.37 s (not a whole number of steps).
window_changes() {
  import -window "$1" "$artefacts/server-loss-a.png" 2>/dev/null
  sleep 0.37
  import -window "$1" "$artefacts/server-loss-b.png" 2>/dev/null
  local diff
  diff=$(compare -metric AE "$artefacts/server-loss-a.png" "$artefacts/server-loss-b.png" null: 2>&1)
  [[ "${diff%% *}" != 0 ]]
}
# Lines of the program's output that tell of sound.
sound_lines() { grep -c "qv418: sound" "$log"; }

[[ -n "$(server_pid)" ]] || { fail "the test sound server runs"; finish; exit 1; }
start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
focus "$main"
wait_for 10 main_ready "$main"
# The Rimshot row on every step, at the tempo of 150.
xdotool key --clearmodifiers comma
for step in $(seq 16); do click_step "$step"; done
click_content "$main" 390 43 134   # Run
wait_for 5 a_light_lit

kill -9 "$(server_pid)"
check "the loss is said" wait_for 5 grep -q "sound lost" "$log"
before=$(cpu_ticks); sleep 3; used=$(( $(cpu_ticks) - before ))
echo "after the kill:"; cat "$log"
echo "CPU without a server: $used ticks in 3 s"
check "the program uses under 10 % of a core" test "$used" -lt 30
check "the loss is one line" test "$(sound_lines)" -eq 1
check "the position lights still step" window_changes "$main"

start_pulse || { fail "the sound server starts again"; finish; exit 1; }
# The output tries again every 2 s; a new stream may be held a little before
# it plays. Takes of 1.5 s until one has the steps in it, four at most.
heard=1
for take in 1 2 3 4; do
  rec="$artefacts/server-loss-back-take$take.wav"
  record_start "$rec"
  sleep 1.5
  record_stop
  count=$(onsets "$rec" | wc -l)
  echo "take $take after the server came back: $count onsets in 1.5 s"
  [[ $count -ge 5 ]] && { heard=0; break; }
done
cat "$log"
check "sound is back in one line" grep -q "sound is back" "$log"
check "the steps are heard again within 6 s" test "$heard" -eq 0

# The tempo slider dragged to its left end: a step every 10 ms.
read -r w h < <(window_size "$main")
xdotool mousemove --window "$main" 110 $((94 + h - 390)) mousedown 1 mousemove --window "$main" 0 $((94 + h - 390)) mouseup 1
screenshot "$main" server-loss-tempo0
rec="$artefacts/server-loss-tempo0.wav"
record_start "$rec"
sleep 1.5
record_stop
count=$(onsets "$rec" | wc -l)
echo "tempo 0: $count onsets in 1.5 s"; cat "$log"
check "the fastest tempo is heard as a roll" test "$count" -ge 20
finish

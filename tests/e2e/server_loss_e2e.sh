#!/usr/bin/env bash
# The sound server killed while the sequence plays: one line says so, the
# program goes on in time at a low cost, and when a server answers on the
# same socket again the steps are heard again. Then the server stopped
# (SIGSTOP) for 4 s: one line, and the steps are heard again once it goes
# on. Then the fastest tempo: a roll whose onsets are found in a recording.
source "$(dirname "$0")/lib.sh"
left=(112 154 196 238 280 322 364 406 449 491 533 575 617 659 701 742)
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
# Records 1.5 s of the sink into $artefacts/$1.wav; prints how many onsets.
onsets_heard() {
  local rec="$artefacts/$1.wav"
  record_start "$rec"
  sleep 1.5
  record_stop
  onsets "$rec" | wc -l
}

[[ -n "$(server_pid)" ]] || { fail "the test sound server runs"; finish; exit 1; }
start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
sleep 0.5
# The Rimshot row on every step, at the tempo of 150.
focus "$main"
xdotool key --clearmodifiers comma
sleep 0.3
for step in $(seq 16); do click_content "$main" 390 $((left[step - 1] + 15)) 195; done
click_content "$main" 390 43 134   # Run
sleep 1

kill -9 "$(server_pid)"
sleep 5
echo "after the kill:"; cat "$log"
check "the loss is one line" test "$(sound_lines)" -eq 1
check "which says so" grep -q "sound lost" "$log"
before=$(cpu_ticks); sleep 3; used=$(( $(cpu_ticks) - before ))
echo "CPU without a server: $used ticks in 3 s"
check "the program uses under 10 % of a core" test "$used" -lt 30
check "the position lights still step" window_changes "$main"

start_pulse || { fail "the sound server starts again"; finish; exit 1; }
sleep 4.5
count=$(onsets_heard server-loss-back)
echo "after the server came back:"; cat "$log"; echo "$count onsets in 1.5 s"
check "sound is back in one line" grep -q "sound is back" "$log"
check "the steps are heard again within 5 s" test "$count" -ge 5

# The server hangs: stopped for 4 s while the sequence plays. It answers
# nothing meanwhile, not even a new connection: one line says so, and the
# program goes on silently until the server answers again.
before=$(wc -l < "$log")
kill -STOP "$(server_pid)"
sleep 4
said=$(tail -n +$((before + 1)) "$log" | grep "qv418:")
kill -CONT "$(server_pid)"
echo "while the server was stopped:"; echo "$said"
check "a hung server is one line" test "$(grep -c . <<< "$said")" -eq 1
check "which says it stopped answering" grep -q "sound lost (the server stopped answering)" <<< "$said"
sleep 4.5
count=$(onsets_heard server-loss-resumed)
echo "after the server went on:"; cat "$log"; echo "$count onsets in 1.5 s"
check "the steps are heard again after it goes on" test "$count" -ge 5

# The tempo slider dragged to its left end: a step every 10 ms.
read -r w h < <(window_size "$main")
xdotool mousemove --window "$main" 110 $((94 + h - 390)) mousedown 1 mousemove --window "$main" 0 $((94 + h - 390)) mouseup 1
sleep 0.5
screenshot "$main" server-loss-tempo0
count=$(onsets_heard server-loss-tempo0)
echo "tempo 0: $count onsets in 1.5 s"; cat "$log"
check "the fastest tempo is heard as a roll" test "$count" -ge 20
finish

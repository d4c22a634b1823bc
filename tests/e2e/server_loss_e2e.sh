#!/usr/bin/env bash
# The sound server killed while the sequence plays: one line says so, the
# program goes on in time at a low cost, and when a server answers on the
# same socket again one line says so within 6 s, and a Run is heard whole
# (judged as every recorded take is). Then the server stopped (SIGSTOP)
# for 4 s: one line while the stream is held, one when it is found hung,
# and once it goes on the same again. Then the fastest tempo: a roll whose onsets are found in a recording.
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
# Lines of the program's output that tell of sound lost or back; not the
# buffer's growth, which a busy machine may bring at any time.
sound_lines() { grep "qv418: sound" "$log" | grep -c -v "sound ran dry"; }
# Records 1.5 s of the sink into $artefacts/$1.wav; prints how many onsets.
onsets_heard() {
  local rec="$artefacts/$1.wav"
  record_start "$rec"
  sleep 1.5
  record_stop
  onsets "$rec" | wc -l
}
# Every step of the Rimshot row lit, at the tempo of 150.
lit=$(seq -s ' ' 16)
# A Run of 2.5 s, judged whole by the end-to-end tests' one policy.
run_2s() {
  press run button
  sleep 2.5
  press stop button
  sleep 1
}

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
echo "after the kill:"; grep -v "placed sound" "$log"
echo "CPU without a server: $used ticks in 3 s"
check "the program uses under 10 % of a core" test "$used" -lt 30
check "the loss is one line" test "$(sound_lines)" -eq 1
check "the position lights still step" window_changes "$main"

start_pulse || { fail "the sound server starts again"; finish; exit 1; }
# The output tries again every 2 s.
check "sound is back in one line, within 6 s" wait_for 6 grep -q "sound is back" "$log"
grep -v "placed sound" "$log"
press stop button
sleep 1
judged_takes server-loss-back 3 run_2s

# The server hangs: stopped for 4 s while the sequence plays. It answers
# nothing meanwhile, not even a new connection: one line says it is held
# while it lasts, one that it stopped answering once it is found hung, and the
# program goes on silently until the server answers again.
before=$(wc -l < "$log")
kill -STOP "$(server_pid)"
sleep 4
said=$(tail -n +$((before + 1)) "$log" | grep "qv418:" | grep -v "qv418: placed sound")
kill -CONT "$(server_pid)"
echo "while the server was stopped:"; echo "$said"
check "a hung server is two lines: held while it lasts, then lost" test "$(grep -c . <<< "$said")" -eq 2
check "the first says it held, the second that it stopped answering" \
  bash -c 'grep -q "^qv418: sound held" <<< "$(head -n 1 <<< "$1")" &&
    grep -q "sound lost (the server stopped answering)" <<< "$(tail -n 1 <<< "$1")"' _ "$said"
check "sound is back within 6 s after it goes on" wait_for 6 bash -c "[[ \$(grep -c 'sound is back' '$log') -ge 2 ]]"
echo "after the server went on:"; grep -v "placed sound" "$log"
press stop button
sleep 1
judged_takes server-loss-resumed 3 run_2s
# The sequence runs again for the roll below.
press run button

# The tempo slider dragged to its left end: a step every 10 ms.
read -r w h < <(window_size "$main")
xdotool mousemove --window "$main" 110 $((94 + h - 390)) mousedown 1 mousemove --window "$main" 0 $((94 + h - 390)) mouseup 1
screenshot "$main" server-loss-tempo0
count=$(onsets_heard server-loss-tempo0)
echo "tempo 0: $count onsets in 1.5 s"; grep -v "placed sound" "$log"
check "the fastest tempo is heard as a roll" test "$count" -ge 20
finish

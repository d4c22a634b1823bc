#!/usr/bin/env bash
# PipeWire's server killed while a Run plays through the program's own
# PipeWire output, then stopped (SIGSTOP) for 4 s, as server_loss_e2e.sh
# does to PulseAudio. Each time one line says the sound was lost, and why
# (PipeWire's own word for the broken connection; that the server stopped
# answering), and one line that it is back, within 6 s of the server
# answering again; and the same Run goes on, judged whole from one
# recording across the loss (judged_takes): every lit step from Run until
# the server went and from the return until Stop heard once, on the Run's
# grid as it stood before the loss (1 ms), the row's sound at its level,
# and the first sound back a whole hit on that grid, no tail of a hit
# begun while the sound was away. After each return, a fresh Run judged
# as every take is.
#
# The recording is PipeWire's own (record_take_pipewire): the sink's
# monitor, each buffer placed where the graph's time puts it, on through
# the server going away and coming back, on one clock. The server is that
# of a PipeWire set of the test's own (pipewire, wireplumber, pipewire-pulse
# and the null sink, as tools/sound_servers.sh starts them, in a runtime
# folder of its own), started again on the same folder after each kill and
# stopped when the script ends: the set that the test command shares
# among the tests is never killed, so it loses no program to this test (its
# watch for a lost program has nothing to tell), and is whole for the tests
# after it.
source "$(dirname "$0")/lib.sh"
source "$root/tools/sound_servers.sh"
name=server-loss-pipewire

set_dir=$(mktemp -d /tmp/qv418-server-loss.XXXXXX)
runtime="$set_dir/runtime"
set_logs="$artefacts/$name-set"
rm -rf "$set_logs"
mkdir -p "$set_logs"
# The set's processes (start_pipewire adds them to `pids`; pw_pids are its
# three programs, pipewire first).
pids=()
stop_set() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pw_pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
  pw_pids=()
}
trap 'clean_up; stop_set; rm -rf "$set_dir"' EXIT
start_pipewire "$runtime" "$set_logs" || { fail "PipeWire's set of the test's own starts"; finish; exit 1; }
# The program and the recorder reach that server's own socket, and no pulse
# server: the program comes back only through its own PipeWire output
# (with a pulse server, a try of it while the set was half up, its pulse
# server answering before the null sink was there, would come back through
# that).
export PIPEWIRE_RUNTIME_DIR="$runtime"
unset PIPEWIRE_REMOTE
export PULSE_SERVER=unix:/nonexistent
# The program's lead on PipeWire (37 ms at the default cycle), as the other
# tests on PipeWire allow it.
lead_ms=60

# Every step of the Rimshot row lit, a hit every 150 ms: as the sound comes
# back, a hit is always on its way or just begun.
start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }
for step in 2 4 6 8 10 12 14 16; do click_step "$step"; done
wait_for 5 lamp_lit 16
lit=$(seq -s ' ' 16)

# The program's lines after line `n` that say `text`, but where it placed
# each sound, each after when it was said (wall); and when the last of them
# was said.
said_since() { tail -n +"$(($1 + 1))" "$app_log.stamped" | grep -v " placed sound" | grep -F "$2"; }
said_at() { said_since "$@" | awk 'END { print $1 }'; }

# A take across the loss: a Run of 2.2 s, then the server taken away
# (`how`: killed, or stopped for 4 s and let go on), the Run going on until
# 2.5 s after the program said that sound was back, then Stop. The moments
# it stamps: when it took the server away (`gone_at`), when the server
# answered again (`answers_at`).
how=kill
take_said=""
away_take() {
  take_said=$(said_lines)
  set_failed=""
  press run button
  sleep 2.2
  gone_at=$EPOCHREALTIME
  if [[ $how == kill ]]; then
    # Of the set, WirePlumber ends with the server, pipewire-pulse goes on
    # cut off from it: what is left is stopped, and the set started again
    # on the same folder, as a user's session would start it.
    { kill -9 "${pw_pids[0]}" && wait "${pw_pids[0]}"; } 2>/dev/null
    wait_for 5 said_since "$take_said" "sound lost" > /dev/null
    cp "$set_logs/pipewire.log" "$set_logs/pipewire-killed.log"
    stop_set
    start_pipewire "$runtime" "$set_logs" > "$set_logs/start-again.log" || set_failed=1
  else
    kill -STOP "${pw_pids[0]}"
    sleep 4
    kill -CONT "${pw_pids[0]}"
  fi
  answers_at=$EPOCHREALTIME
  wait_for 6 said_since "$take_said" "sound is back" > /dev/null
  sleep 2.5
  press stop button
  sleep 1
}
# Judged whole across the loss by the take judge, which holds the steps
# heard after the hole in the recording to the grid of those before it
# (the A, H and F facts); before that, the program's lines: the loss said
# once, with why, and the return within 6 s of the server answering,
# nothing else said between; and the recording whole but for the hole.
judge_away() {  # judge_away recording said-line stalls-file
  local missing lost back_at lines
  [[ -n $set_failed ]] && { echo "harness: PipeWire's set did not start again ($(tail -n 5 "$set_logs/start-again.log" | tr '\n' ' '))"; return; }
  lost=$(said_since "$2" "sound lost")
  back_at=$(said_at "$2" "sound is back")
  lines=$(said_since "$2" "qv418:")
  local expect="sound lost (PipeWire: "
  [[ $how == stop ]] && expect="sound lost (the server stopped answering)"
  if [[ $(grep -c . <<< "$lost") != 1 ]] || ! grep -qF "$expect" <<< "$lost"; then
    echo "wrong: the loss said otherwise than once, with \"$expect\": $(cut -d' ' -f2- <<< "$lost" | paste -sd '|')"
    return
  fi
  if [[ -z $back_at ]] || awk -v b="$back_at" -v a="$answers_at" 'BEGIN { exit !(b - a > 6) }'; then
    echo "wrong: sound not back within 6 s of the server answering again (at $answers_at; said at ${back_at:-no time})"
    return
  fi
  # From the server's going to the return, the two lines alone (a line of
  # trouble is the take judge's, held against the machine's stalls; a
  # stopped server is said held first, while it is not yet found hung).
  lines=$(awk -v from="$gone_at" -v to="$back_at" '$1 >= from && $1 <= to' <<< "$lines" |
    grep -vE "ran dry|dropped out|too late|sound held")
  if [[ $(grep -c . <<< "$lines") != 2 ]]; then
    echo "wrong: more was said than the loss and the return: $(cut -d' ' -f2- <<< "$lines" | paste -sd '|')"
    return
  fi
  missing=$(not_recorded "$1" "$gone_at" "$back_at")
  [[ -n "$missing" ]] && { echo "$missing"; return; }
  { take_facts "$1" "$2" "$3"; echo "A $gone_at $back_at"; hole_facts "$1" "$gone_at" "$back_at"; } > "$1.facts"
  judge_take "$1.facts"
}
# A fresh Run after a return, judged as every take.
run_2s() {
  press run button
  sleep 2.5
  press stop button
  sleep 1
}

judged_takes "$name-killed" 3 away_take record_take_pipewire "" judge_away
grep -v "placed sound" "$app_log" | sed 's/^/  | /'
judged_takes "$name-killed-back" 3 run_2s record_take_pipewire

how=stop
judged_takes "$name-stopped" 3 away_take record_take_pipewire "" judge_away
judged_takes "$name-stopped-back" 3 run_2s record_take_pipewire
grep -v "placed sound" "$app_log" | sed 's/^/  | /'
finish

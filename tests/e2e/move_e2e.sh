#!/usr/bin/env bash
# A stream the server moves to another output, as when a headset connects or
# the user picks another output: a second null sink, qvmove, and the
# program's stream moved there in the middle of a Run and back, both sinks'
# monitors recorded with their clocks. Each move holds (the stream is on
# the sink it was moved to, and stays there), and the Run is judged whole,
# both sinks' steps on one wall clock, by the one policy (judged_takes):
# every lit step once, from step 1, on the Run's grid, a shift allowed
# only where the program said a move brought it. With
# QV_ON_PIPEWIRE, the same on PipeWire (its session manager makes the move
# that pactl asks of its pulse server).
source "$(dirname "$0")/lib.sh"
name=move-e2e
on_pipewire_if_asked && name=move-e2e-pipewire

# The second output, gone again when the script ends.
module=$(pactl load-module module-null-sink sink_name=qvmove)
unload_sink() { [[ -n "$module" ]] && pactl unload-module "$module" 2>/dev/null; module=""; }
trap 'unload_sink; clean_up' EXIT
sink_ready() { pactl list short sinks 2>/dev/null | awk '{ print $2 }' | grep -qx qvmove; }
check "a second output, qvmove" wait_for 5 sink_ready
# It is no one's default: the program starts on qvnull.
pactl set-default-sink qvnull

start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }

# The program's stream (the only one that plays: the recorders record), and
# the name of the sink it plays on.
stream_id() { pactl list short sink-inputs 2>/dev/null | awk 'NR == 1 { print $1 }'; }
stream_sink() {
  local sink
  sink=$(pactl list short sink-inputs 2>/dev/null | awk -v id="$1" '$1 == id { print $2 }')
  pactl list short sinks 2>/dev/null | awk -v s="$sink" '$1 == s { print $2 }'
}
stream_on() { [[ "$(stream_sink "$1")" == "$2" ]]; }
stream_plays() { [[ -n "$(stream_id)" ]]; }
# Moves the stream, and notes whether it went and is still there a while
# later (what the program or the server does after a move must not undo
# it). pipewire-pulse with WirePlumber now and then answers a move without
# making it, for any client (a plain pacat's stream stayed put for 6 of 80
# moves here): the move is asked for again then, three times at most, and
# a take whose move the server never made is taken again.
move_lost=""
move_to() {  # move_to id sink
  local try from=$EPOCHREALTIME answered
  for try in 1 2 3; do
    pactl move-sink-input "$1" "$2"
    # The server makes a move before it answers the ask.
    answered=$EPOCHREALTIME
    wait_for 1 stream_on "$1" "$2" && break
    echo "the server did not move the stream to $2; asked again"
  done
  moves_made+="X $from $answered"$'\n'
  stream_on "$1" "$2" || move_lost="the server did not move the stream to $2, asked three times"
  sleep 3
  stream_on "$1" "$2" || move_lost="${move_lost:-the stream was not on $2 3 s after it moved there}"
}

# Both sinks' monitors, each with its own clock.
record_both() {  # record_both take
  take_start "${1%.wav}-qvnull.wav" --source qvnull.monitor && take_start "${1%.wav}-qvmove.wav" --source qvmove.monitor
}

# A take: Run for 3 s on qvnull, 3 s on qvmove, 3 s back on qvnull, Stop.
move_take() {
  move_lost=""
  moves_made=""
  press run button
  wait_for 5 stream_plays
  sleep 3
  id=$(stream_id)
  # WirePlumber puts a client's new stream on the sink its last one was
  # moved to, across starts of the program: an earlier run whose way back
  # the server lost starts this one on qvmove.
  stream_on "$id" qvnull || { echo "the server started the stream on $(stream_sink "$id")"; move_to "$id" qvnull; }
  check "the program's stream plays on qvnull" stream_on "$id" qvnull
  move_to "$id" qvmove
  move_to "$id" qvnull
  press stop button
  sleep 1
}

# Judges a take recorded on both sinks by the one judge, on the wall
# clock: the steps heard on either sink, one Run, held against what the
# test asked for and where the program placed them, each sink's steps on
# the grid within 1 ms, a shift of the beat allowed only where the program
# said a move brought it (held against the shift heard), and from one sink
# to the other within the 15 ms that two recordings' clocks may differ
# (8.4 ms seen here). A null sink's monitor records what the sink rendered
# ahead of time, which PulseAudio takes back and plays on the new sink at a
# move (a card would never sound it): a step at a move may be recorded on
# both sinks, within twice what their clocks may differ, and counts once,
# said so. A hit whose matched start a move cut, its head on one sink and
# its tail on the other, is not held to the row's sound, and counts once
# even where each part of it came under half its gain.
judge_move() {  # judge_move recording said-line stalls-file
  local prefix=${1%.wav} missing sink cross_ms=15
  for sink in qvnull qvmove; do
    missing=$(not_recorded "$prefix-$sink.wav")
    [[ -n "$missing" ]] && { echo "$missing"; return; }
  done
  [[ -n "$move_lost" ]] && { echo "again: $move_lost (the server's own doing)"; return; }
  wall_facts "$2" "$3" "$prefix-qvnull.wav" "$prefix-qvmove.wav" > "$1.facts"
  judge_take "$1.facts" | sed "s/\$/$(awk '$1 == "N" { printf "; %d step(s) at a move recorded on both sinks", $2 }' "$1.facts")/"
}

judged_takes "$name" 3 move_take record_both '' judge_move
check "every move asked for was made by the last take" test -z "$move_lost"
screenshot "$main" "$name"
finish

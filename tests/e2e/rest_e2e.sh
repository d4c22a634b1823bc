#!/usr/bin/env bash
# A Run after a rest, as a desktop meets it: nothing holds the sink awake
# (the recorder asks for a latency of two seconds, so the sink idles at its
# longest), and the program is Run after start-up, 12 s after the last
# sound (its stream still there) and 75 s after it (its stream given up, so
# the server starts a new one, late). Each Run is judged whole against what
# was asked for (judged_takes): the first lit step one step after Run, at
# most the lead and a press later (and the server's start, after 75 s);
# every lit step from step 1 on, once, on its grid, up to Stop; the row's
# sound at its level; the frames the program says it placed as a second
# witness; a line of trouble only under a stall of the machine. With
# QV_ON_PIPEWIRE, the same on PipeWire's pulse server.
source "$(dirname "$0")/lib.sh"
name=rest-e2e
on_pipewire_if_asked && name=rest-e2e-pipewire
# The rests, in seconds: shorter ones for a try by hand.
ready_rest=${QV_READY_REST:-12}
long_rest=${QV_LONG_REST:-75}

start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }

# Left alone, with nothing played, the program says nothing but the
# priority its audio thread runs at.
sleep 10
check "idle for 10 s, it says nothing more" test -z "$(grep -v 'audio thread:' "$app_log")"
sed 's/^/  | /' "$app_log"

# A recorder that leaves the sink at its idle latency: fragments of 2 s.
record_take_idle() { take_start "$1" --source qvnull.monitor --fragment-ms 2000; }
no_stream() { [[ -z "$(pactl list short sink-inputs 2>/dev/null)" ]]; }

# A Run of 4 s begun `rest` seconds after the last Stop (the recorder
# starts first, and holds nothing), and the 2 s the recorder then holds.
rest=0
given_up=""
run_after_rest() {
  sleep "$rest"
  if [[ -n "$given_up" ]]; then
    check "after $rest s of quiet the program has given its stream up" no_stream
  elif [[ $rest -gt 0 ]]; then
    check "after $rest s of quiet the program's stream is still there" bash -c '[[ -n "$(pactl list short sink-inputs)" ]]'
  fi
  press run button   # Run
  sleep 4
  press stop button  # Stop
  sleep 3
}
# A first Run after start-up is taken again on a fresh start.
start_afresh() { stop_app; start_with_rim_shots; }

# Each Run judged whole against the steps lit (a click every 300 ms) and
# the press of Run and Stop. On PipeWire's pulse server the first step of a Run after 10 s of quiet
# or more comes up to 130 ms later than after none, half the time, with
# the whole Run on its grid and nothing in the server's reports or the
# sink's state to show it (as measured here): the server's start, allowed.
[[ -n "${QV_ON_PIPEWIRE:-}" ]] && start_allow_ms=200
judged_takes "$name-first-run" 3 run_after_rest record_take_idle start_afresh
rest=$ready_rest
judged_takes "$name-after-${ready_rest}s" 3 run_after_rest record_take_idle
rest=$long_rest
given_up=1
# The server starts a new stream for this Run, which the whole Run waits
# for: on a sink idling at the recorder's 2 s, 1.8 s here on PulseAudio,
# 0.4 s on PipeWire.
start_allow_ms=2100
judged_takes "$name-after-${long_rest}s" 3 run_after_rest record_take_idle
screenshot "$main" "$name"
finish

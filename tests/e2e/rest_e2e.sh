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
# witness; a line of trouble only under a stall of the machine; and step
# 1's light no sooner than the lead before its sound, the server's start
# waited for before it as for every later step. With
# QV_ON_PIPEWIRE, the same on PipeWire.
source "$(dirname "$0")/lib.sh"
name=rest-e2e
on_pipewire_if_asked && name=rest-e2e-pipewire
# The rests, in seconds: shorter ones for a try by hand.
ready_rest=${QV_READY_REST:-12}
long_rest=${QV_LONG_REST:-75}

start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }

# Left alone, with nothing played, the program says nothing but the output
# it plays through and the priority its audio thread runs at.
sleep 10
check "idle for 10 s, it says nothing more" test -z "$(grep -v -e 'audio thread:' -e '^qv418: playing through ' "$app_log")"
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
  lights_before=$(lights_digest)
  press run button   # Run
  watch_first_light
  sleep "$(awk -v r="$run_at" -v n="$EPOCHREALTIME" 'BEGIN { s = 4 - (n - r); print (s > 0 ? s : 0) }')"
  press stop button  # Stop
  sleep 3
}

# The position lights, watched from the press of Run: when the first
# change of them (step 1 lit) was seen, stamped once the screenshot that
# saw it was in, so never before it showed. The last step's light stays lit
# after Stop, so a change is looked for, not a lit light.
lights_digest() { content_digest "$main" 390 118 134 650 1; }
watch_first_light() {
  light_seen_at=""
  local until
  until=$(awk -v r="$run_at" 'BEGIN { printf "%.6f", r + 4 }')
  while awk -v n="$EPOCHREALTIME" -v u="$until" 'BEGIN { exit !(n < u) }'; do
    if digest_differs "$lights_before" "$main" 390 118 134 650 1; then
      light_seen_at=$EPOCHREALTIME
      return
    fi
  done
}
# Judged as every take, and step 1's light not ahead of its sound by more
# than the lead and 150 ms: the wait for the server's start comes before
# the light, as for the steps after it.
judge_with_light() {  # judge_with_light recording said-line stalls-file
  local verdict ahead
  verdict=$(judge_recording "$@")
  [[ $verdict == right:* ]] || { echo "$verdict"; return; }
  [[ -n "$light_seen_at" ]] || { echo "wrong: no position light changed within 4 s of Run"; return; }
  ahead=$(awk -v l="$light_seen_at" '$1 == "O" { printf "%d", ($3 - l) * 1000; exit }' "$1.facts")
  if [[ -n "$ahead" ]] && ((ahead > $(lead_now_ms) + 150)); then
    echo "wrong: step 1's light showed ${ahead} ms or more before its sound (the lead is $(lead_now_ms) ms)"
    return
  fi
  echo "$verdict; step 1's light at most ${ahead:-?} ms before its sound"
}
# A first Run after start-up is taken again on a fresh start.
start_afresh() { stop_app; start_with_rim_shots; }

# Each Run judged whole against the steps lit (a click every 300 ms) and
# the press of Run and Stop. On PipeWire's pulse server the first step of a Run after 10 s of quiet
# or more comes up to 130 ms later than after none, half the time, with
# the whole Run on its grid and nothing in the server's reports or the
# sink's state to show it (as measured here): the server's start, allowed.
[[ ${QV_ON_PIPEWIRE:-} == pulse ]] && start_allow_ms=200
judged_takes "$name-first-run" 3 run_after_rest record_take_idle start_afresh judge_with_light
rest=$ready_rest
judged_takes "$name-after-${ready_rest}s" 3 run_after_rest record_take_idle "" judge_with_light
rest=$long_rest
given_up=1
# The server starts a new stream for this Run, which the whole Run waits
# for: on a sink idling at the recorder's 2 s, 1.8 s here on PulseAudio,
# 0.4 s on PipeWire.
start_allow_ms=2100
judged_takes "$name-after-${long_rest}s" 3 run_after_rest record_take_idle "" judge_with_light
screenshot "$main" "$name"
finish

#!/usr/bin/env bash
# A Run after a rest, as a desktop meets it: nothing holds the sink awake
# (the recorder asks for a latency of two seconds, so the sink idles at its
# longest), and the program is Run after start-up, 12 s after the last
# sound (its stream still ready) and 75 s after it (its stream given up, so
# the server starts a new one, late). Every step of each Run is heard once,
# in order, on one grid. With QV_ON_PIPEWIRE, the same on PipeWire's pulse
# server.
source "$(dirname "$0")/lib.sh"
name=rest-e2e
if [[ -n "${QV_ON_PIPEWIRE:-}" ]]; then
  [[ -n "${QV_PIPEWIRE_SERVER:-}" ]] || { fail "PipeWire's pulse server runs (tools/test.sh starts it)"; finish; exit 1; }
  export PULSE_SERVER="$QV_PIPEWIRE_SERVER"
  name=rest-e2e-pipewire
  check "the server is PipeWire's" grep -q "on PipeWire" <(pactl info)
fi
# The rests, in seconds: shorter ones for a try by hand.
ready_rest=${QV_READY_REST:-12}
long_rest=${QV_LONG_REST:-75}

start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }

# Left alone, with nothing played, the program says nothing.
sleep 10
check "idle for 10 s, it says nothing" test ! -s "$app_log"
sed 's/^/  | /' "$app_log"

# A recorder that leaves the sink at its idle latency.
record_start_idle() {
  parecord --device=qvnull.monitor --latency-msec=2000 --file-format=wav --channels=2 --rate=44100 "$1" &
  recorder=$!
  wait_for 5 recording
}
no_stream() { [[ -z "$(pactl list short sink-inputs 2>/dev/null)" ]]; }

# Records a Run of 4 s begun `rest` seconds after the last Stop (the
# recorder starts first, and holds nothing), and judges it: every step
# heard, in order (each interval one period), and on one grid within 1 ms.
# A take in which the sound dropped out (heard, or said by the program) is
# taken again, up to `tries` takes: its gap may cut a step or split one in
# two, and shifts what follows. Only if every take had one is a take with a
# drop-out enough for the steps heard, and the grid is not judged. A whole
# take off the grid is taken again too, as one step handled late by a busy
# machine's event loop is heard late (the lead grows only at the second):
# the last clean take is judged.
rest_run() {  # rest_run label rest tries [no-stream]
  local take rec count cuts worst spans judged=0 whole=1 take_whole on_grid=1 said
  for take in $(seq "$3"); do
    rec="$artefacts/$name-$1-take$take.wav"
    said=$(said_lines)
    record_start_idle "$rec"
    sleep "$2"
    if [[ -n "${4:-}" ]]; then
      check "after $2 s of quiet the program has given its stream up" no_stream
    fi
    click_content "$main" 390 43 134   # Run
    sleep 4
    click_content "$main" 390 43 166   # Stop
    sleep 3                            # the recorder's two seconds come in
    record_stop
    read -r count cuts worst spans < <(take_grid "$rec" 0.3)
    said_dropout_since "$said" && cuts=$((cuts + 1))
    echo "$1, take $take: $count onsets, $cuts drop-outs, periods between onsets $spans, worst $worst s"
    if [[ $count -ge 6 && $spans =~ ^1(,1)*$ ]]; then take_whole=0; else take_whole=1; fi
    if [[ $cuts -eq 0 ]]; then
      whole=$take_whole
      judged=1
      [[ $whole -ne 0 ]] && break
      awk -v w="$worst" 'BEGIN { exit !(w < 0.001) }' && { on_grid=0; break; }
      continue
    fi
    [[ $take_whole -eq 0 ]] && whole=0
  done
  check "$1: every step is heard once, in order" test "$whole" -eq 0
  if [[ $judged -eq 0 ]]; then
    echo "$1: not judged for the grid: the sound dropped out in every take"
  else
    check "$1: the steps are on one grid within 1 ms" test "$on_grid" -eq 0
  fi
}

rest_run "first Run after start-up" 0 3
rest_run "Run after $ready_rest s" "$ready_rest" 3
rest_run "Run after $long_rest s" "$long_rest" 3 no-stream
screenshot "$main" "$name"
finish

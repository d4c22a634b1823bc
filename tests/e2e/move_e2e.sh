#!/usr/bin/env bash
# A stream the server moves to another output, as when a headset connects or
# the user picks another output: a second null sink, qvmove, and the
# program's stream moved there in the middle of a Run and back, both sinks'
# monitors recorded. Each move holds (the stream is on the sink it was moved
# to, and stays there), every step is heard once, on one sink or the other,
# and the steps on qvnull after the way there and back are on the Run's grid
# within 2 ms, as are those on qvmove; or the program said in a line what
# moved the beat. A take is judged and taken again by the end-to-end tests'
# one policy (judged_takes). With QV_ON_PIPEWIRE, the same on PipeWire's
# pulse server.
source "$(dirname "$0")/lib.sh"
name=move-e2e
on_pipewire_if_asked && name=move-e2e-pipewire
period=0.3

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
  local try
  for try in 1 2 3; do
    pactl move-sink-input "$1" "$2"
    wait_for 1 stream_on "$1" "$2" && break
    echo "the server did not move the stream to $2; asked again"
  done
  stream_on "$1" "$2" || move_lost="the server did not move the stream to $2, asked three times"
  sleep 3
  stream_on "$1" "$2" || move_lost="${move_lost:-the stream was not on $2 3 s after it moved there}"
}

recorders=()
record_both() {  # record_both take
  parecord --device=qvnull.monitor --file-format=wav --channels=2 --rate=44100 "$1-qvnull.wav" &
  recorders=($!)
  parecord --device=qvmove.monitor --file-format=wav --channels=2 --rate=44100 "$1-qvmove.wav" &
  recorders+=($!)
  two_recording() { [[ "$(pactl list short source-outputs 2>/dev/null | wc -l)" -ge 2 ]]; }
  wait_for 5 two_recording
}
# The policy's recorder stops both.
record_stop() {
  kill -INT "${recorders[@]}" 2>/dev/null
  wait "${recorders[@]}" 2>/dev/null
}

# The steps of a recording: its onsets but those of a sound's tail, which
# starts abruptly on the sink the stream moved to (and is far quieter than
# a step, under a tenth of the loudest).
peak_at() { sox "$1" -n trim "$2" 0.01 stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }
steps() {  # steps recording
  local loudest t
  loudest=$(peak "$1")
  for t in $(onsets "$1"); do
    awk -v p="$(peak_at "$1" "$t")" -v l="$loudest" 'BEGIN { exit !(p >= l / 10) }' && echo "$t"
  done
}
# The drop-outs of a recording but the silence while the stream played on
# the other sink (a sound cut as it left): a server's gap lasts far less
# than half a second.
gaps() { dropouts "$1" | awk '$2 - $1 < 0.5'; }

# The steps of a recording against one grid of `period` from its first:
# prints how many, how many periods each interval spans (comma-separated),
# the largest distance (ms) of a step from the grid of the first (but the
# first after the stream came back), and the largest from the grid of its
# own stretch (the steps between two of the stream's stays on the other
# sink, against the last of them). The first step after the stream came
# back (on qvmove, with `arrived`, its first) is left out of both and
# printed apart (ms off the stretch's grid): it may have been placed before
# the program had followed the move, and a server that paused the stream
# to move it plays it that much late, once.
grid_of() {  # grid_of recording [arrived]
  steps "$1" | awk -v p="$period" -v arrived="${2:-}" '
    function off(t, from,   d, k, e) { d = (t - from) / p; k = d < 0 ? -int(-d + 0.5) : int(d + 0.5); e = (t - from - k * p) * 1000; return e < 0 ? -e : e }
    { t[++n] = $1 }
    n == 1 && arrived { back = 1 }
    n > 1 { k = int((t[n] - t[n - 1]) / p + 0.5); spans = spans (spans == "" ? "" : ",") k; if (k > 1) back = n }
    END {
      for (i = 1; i <= n; i++) {
        if (back && i == back) { returned = off(t[i], t[n]); continue }
        if (off(t[i], t[1]) > worst) worst = off(t[i], t[1])
        if (off(t[i], back && i > back ? t[n] : t[back ? back - 1 : n]) > own) own = off(t[i], back && i > back ? t[n] : t[back ? back - 1 : n])
      }
      printf "%d %s %.2f %.2f %.2f\n", n, spans == "" ? "-" : spans, worst, own, returned
    }'
}
# Whether the program said after its line `n` that a move shifted the
# stream, or a new output the lead.
said_move_since() { tail -n +"$(($1 + 1))" "$app_log" | grep -qE "moved this program's stream|lead now"; }

# A take: Run for 3 s on qvnull, 3 s on qvmove, 3 s back on qvnull, Stop.
move_take() {
  move_lost=""
  click_content "$main" 390 43 134 # Run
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
  click_content "$main" 390 43 166 # Stop
  sleep 1
}

# Judges a take recorded on both sinks, by judge_take's verdicts: a gap on
# either sink allows it again; a line of trouble with no gap, a step lost
# or doubled, or a stretch off its grid by 2 ms or more fails it; so does a
# way there and back that moved the beat 2 ms or more, unless the program
# said how far a move shifted its stream. Every step once: on qvnull one
# interval spans the steps heard on qvmove and one more, every other
# interval one period, as on qvmove. A null sink's monitor records what
# the sink rendered ahead of time, which PulseAudio takes back and plays on
# the new sink at a move (a card would never sound it): a step at a move
# may be recorded on both sinks, one at most for each move, and is said so.
judge_move() {  # judge_move recording-prefix placed period spans lines
  local count_a spans_a worst_a own_a back_a count_b spans_b worst_b own_b back_b cuts moved away figures
  read -r count_a spans_a worst_a own_a back_a < <(grid_of "$1-qvnull.wav")
  read -r count_b spans_b worst_b own_b back_b < <(grid_of "$1-qvmove.wav" arrived)
  cuts=$(cat <(gaps "$1-qvnull.wav") <(gaps "$1-qvmove.wav") | tr '\n' ' ')
  moved=$(said_move_since "$said" && echo said || echo unsaid)
  figures="qvnull $count_a steps, periods $spans_a, worst off the first's grid $worst_a ms (off their stretch's $own_a ms; the first back $back_a ms off); qvmove $count_b steps, periods $spans_b, worst $worst_b ms (the first $back_b ms off); $(wc -w <<< "$2") placed; a shift by a move $moved"
  if [[ -n "$move_lost" ]]; then echo "again: $move_lost (the server's own doing); $figures"; return; fi
  if [[ -n "${cuts// /}" ]]; then echo "gap: a sink's recording drops out at (s) $cuts; $figures"; return; fi
  if [[ -n "$5" ]]; then echo "wrong: no gap in the recordings, yet the program said: $(tr '\n' ';' <<< "$5"); $figures"; return; fi
  away=$(awk -F, '{ for (i = 1; i <= NF; i++) if ($i > 1) print $i }' <<< "$spans_a")
  if ! [[ $count_a -ge 15 && $count_b -ge 5 && $spans_a =~ ^1(,1)*,[0-9]+(,1)+$ && $spans_b =~ ^1(,1)*$ &&
    $away -ge $((count_b - 1)) && $away -le $((count_b + 1)) ]]; then
    echo "wrong: a step lost or heard twice; $figures"
    return
  fi
  [[ $away -le $count_b ]] && figures="$figures; $((count_b + 1 - away)) step(s) at a move recorded on both sinks"
  # On qvmove the first step is the arrival's, printed apart: the others
  # are held to the grid of their own stretch.
  if awk -v a="$worst_a" -v o="$own_a" -v b="$own_b" -v m="$moved" 'BEGIN { exit !((a < 2 || m == "said") && o < 2 && b < 2) }'; then
    echo "right: $figures"
  else
    echo "wrong: steps off the Run's grid by 2 ms or more, unsaid; $figures"
  fi
}

judged_takes "$name" 3 "$period" '' move_take record_both '' judge_move
check "every move asked for was made by the last take" test -z "$move_lost"
screenshot "$main" "$name"
finish

#!/usr/bin/env bash
# The end-to-end scripts' onset finder and judge, on recordings made here
# with sox: a take that starts in the faint end of a sound's tail gives
# only the sounds that start inside it; a drop-out cut into a sound is
# found; and the judge of a take holds takes of the very sound the tests
# play (the first kit's Rimshot, at its level) against what a test asked
# for, a table of cases, each right, wrong or taken again for a stall.
source "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# No dither: silence stays digital silence, as in a recording of the sink.
export SOX_OPTS=-D
# A fixture that cannot be made fails its case, never passes it.
made() { "$@" 2>> "$scratch/sox.log" || { fail "the fixture could be made: $*"; cat "$scratch/sox.log"; return 1; }; }

# A hit every 300 ms: 120 ms of noise fading out, its last millisecond
# 60 dB down as the program's sounds end, then silence.
made sox -n -r 44100 -c 1 -b 16 "$scratch/hit.wav" synth 0.12 whitenoise fade t 0 0.12 0.12 fade t 0 0.12 0.12 pad 0 0.18
made sox "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hits.wav"

# Each take starts this far into the first hit: in its tail (about -40 dB),
# in the faint end of it (about -57 dB), and on the silence after it.
for start in 0.105 0.115 0.15; do
  made sox "$scratch/hits.wav" "$scratch/take.wav" trim "$start" 0.8
  found=$(onsets "$scratch/take.wav" | tr '\n' ' ')
  echo "take from $start s: onsets $found"
  # The three later hits, each within 3 ms of where it starts in the take.
  check "a take from $start s finds the three hits in it and nothing at its start" \
    awk -v s="$start" -v found="$found" 'BEGIN {
      n = split(found, t, " "); if (n != 3) exit 1
      for (k = 1; k <= 3; k++) { e = t[k] - (0.3 * k - s); if (e < -0.003 || e > 0.003) exit 1 }
    }'
done

# A drop-out: 10 ms of digital silence cut into the second hit, where the
# server ran dry, the hit coming back with a sample near zero. It is found,
# and the silence between two hits is no drop-out.
made sox "$scratch/hits.wav" "$scratch/take.wav" trim 0.15 0.8
made sox "$scratch/take.wav" "$scratch/head.wav" trim 0 0.19
made sox "$scratch/take.wav" "$scratch/tail.wav" trim 0.2
made sox -n -r 44100 -c 1 -b 16 "$scratch/gap.wav" trim 0 0.01
made sox -n -r 44100 -c 1 -b 16 "$scratch/crossing.wav" synth 1s sine 0 vol 0 dcshift 0.0003
made sox "$scratch/head.wav" "$scratch/gap.wav" "$scratch/crossing.wav" "$scratch/tail.wav" "$scratch/cut.wav"
cuts=$(dropouts "$scratch/cut.wav" | tr '\n' ' ')
echo "drop-outs: $cuts; without one: $(dropouts "$scratch/take.wav" | wc -l)"
check "a drop-out is found where it was cut in, and nowhere else" \
  awk -v c="$cuts" -v none="$(dropouts "$scratch/take.wav" | wc -l)" 'BEGIN {
    n = split(c, t, " "); exit !(n == 2 && t[1] > 0.185 && t[1] < 0.195 && t[2] > 0.195 && t[2] < 0.205 && none == 0) }'

# A hit cut loud as its stream left the sink, a second of silence, the
# faint last samples of a tail (1 LSB) as the stream came back, and the
# next hit 140 ms later: no drop-out, as the move test recorded it.
made sox "$scratch/hit.wav" "$scratch/cut-loud.wav" trim 0 0.01
made sox -n -r 44100 -c 1 -b 16 "$scratch/second.wav" trim 0 1
made sox -n -r 44100 -c 1 -b 16 "$scratch/faint.wav" synth 0.0003 sine 0 vol 0 dcshift 0.00004
made sox -n -r 44100 -c 1 -b 16 "$scratch/between.wav" trim 0 0.14
made sox "$scratch/cut-loud.wav" "$scratch/second.wav" "$scratch/faint.wav" "$scratch/between.wav" "$scratch/hit.wav" "$scratch/back.wav"
back=$(dropouts "$scratch/back.wav" | wc -l)
echo "drop-outs after a loud cut, a second of silence and a faint tail: $back"
check "the silence after a faint tail, a second after a loud cut, is no drop-out" test "$back" -eq 0

# The judge. A take of the tests' own Rimshot (the resource store's sound,
# at the gain it reaches a sink's monitor), lit on every other step at a
# step of 150 ms: six hits heard from 0.5 s of the recording, whose first
# frame was heard at the wall clock's 1000 s; Run pressed 60 ms (a lead)
# before one step before the first, Stop 150 ms after the sixth.
[[ -s "$hit_sound" ]] || { fail "the Rimshot of the resource store, $hit_sound"; finish; exit 1; }
other_sound="$build/resources/sound/237.wav"  # the first kit's Clap
app_log="$scratch/app.log"
rate=44100
hits="0.5 0.8 1.1 1.4 1.7 2.0"
# take_of "times (s) heard" [sound] [extra sox effects on the mix]: a take
# with that sound at the test's gain at each time, its .times beside it.
take_of() {  # take_of times [sound] [effects...]
  local t k=0 parts=() sound=${2:-$hit_sound}
  for t in $1; do
    made sox "$sound" "$scratch/part$k.wav" vol "$hit_gain" pad "$t" || return 1
    parts+=(-v 1 "$scratch/part$k.wav")
    k=$((k + 1))
  done
  made sox -n -r "$rate" -c 1 -b 16 "$scratch/quiet.wav" trim 0 3
  made sox -m -v 1 "$scratch/quiet.wav" "${parts[@]}" "$scratch/case.wav" "${@:3}" || return 1
  awk -v r="$rate" 'BEGIN { for (f = 0; f < 3.2 * r; f += r / 10) printf "%d %.6f\n", f, 1000 + f / r }' > "$scratch/case.wav.times"
}
frames() { local t; for t in "$@"; do awk -v t="$t" -v r="$mixer_rate" 'BEGIN { printf "%d\n", 1000000 + t * r }'; done; }
# Judges the case's take, the program having placed `placed` (times, as
# heard) and said `said` (lines "seconds-of-the-recording text"), the
# machine having stalled at `stalls` ("seconds-of-the-recording ms" pairs).
judge_case() {  # judge_case placed said stalls
  local s t
  frames $1 | sed 's/^/qv418: placed sound 238 on frame /' > "$app_log"
  : > "$app_log.stamped"
  [[ -n "$2" ]] && awk '{ printf "%.6f ", 1000 + $1; $1 = ""; print substr($0, 2) }' <<< "$2" >> "$app_log.stamped"
  : > "$scratch/stalls"
  set -- $3
  while (($#)); do awk -v t="$1" -v ms="$2" 'BEGIN { printf "stall %.3f %s ms on 1 of 8 processors\n", 1000 + t, ms }' >> "$scratch/stalls"; shift 2; done
  take_facts "$scratch/case.wav" 0 "$scratch/stalls" > "$scratch/case.facts"
  judge_take "$scratch/case.facts"
}
run_at=$(awk 'BEGIN { printf "%.6f", 1000 + 0.5 - 0.15 - 0.06 }')
stop_at=$(awk 'BEGIN { printf "%.6f", 1000 + 2.0 + 0.15 }')
on_time_run=$run_at
on_time_stop=$stop_at
# verdict | what | times heard | sound | sox effects | times placed | lines said | stalls | Run, Stop, and when each was sent (from the recording's start; sent as stamped unless said)
while IFS='|' read -r verdict what heard sound effects placed said stalls when; do
  run_at=$on_time_run
  stop_at=$on_time_stop
  [[ -n "$when" ]] && read -r run_at stop_at < <(awk -v w="$when" 'BEGIN { split(w, a, " "); printf "%.6f %.6f\n", 1000 + a[1], 1000 + a[2] }')
  run_sent=$run_at
  stop_sent=$stop_at
  [[ $(wc -w <<< "$when") -eq 4 ]] && read -r run_sent stop_sent < <(awk -v w="$when" 'BEGIN { split(w, a, " "); printf "%.6f %.6f\n", 1000 + a[3], 1000 + a[4] }')
  take_of "${heard:-$hits}" "${sound:+$build/resources/sound/$sound.wav}" $effects || continue
  got=$(judge_case "${placed:-${heard:-$hits}}" "$said" "$stalls")
  echo "$what: $got"
  check "$what: $verdict" test "${got%%:*}" = "$verdict"
done << 'EOF_CASES'
right|every lit step heard, from one step and a lead after Run to Stop|||||||
wrong|the last step lost|0.5 0.8 1.1 1.4 1.7|||0.5 0.8 1.1 1.4 1.7 2.0|||
wrong|the Run stopped a step early: Stop pressed after the seventh was due|||||||0.29 2.45
wrong|a step heard after Stop, fired 190 ms after it|||||||0.29 1.75
wrong|a Run begun at step 2: the first heard 150 ms late, the grid kept|||||||0.14 2.15
wrong|the first step heard before one step after Run|||||||0.4 2.15
right|the first step heard 30 ms past a press stamped then, sent 35 ms after its stamp|||||||0.167 2.15 0.202 2.15
stalled|the same, sent 90 ms after its stamp on a busy machine|||||||0.167 2.15 0.257 2.15
wrong|a Run begun at step 2, its press sent 35 ms after its stamp|||||||0.14 2.15 0.175 2.15
stalled|a Run begun at step 2, its press sent 120 ms after its stamp|||||||0.14 2.15 0.26 2.15
right|a step fired 90 ms after Stop was stamped, 45 ms after it was sent|||||||0.29 1.827 0.29 1.872
stalled|a step fired 90 ms after Stop was stamped, its press sent 80 ms after its stamp|||||||0.29 1.827 0.29 1.907
wrong|a step fired 190 ms after Stop was stamped, 150 ms after it was sent|||||||0.29 1.727 0.29 1.767
wrong|a step doubled on its frame, placed twice|0.5 0.8 1.1 1.1 1.4 1.7 2.0||||||
wrong|each step played twice, 30 ms apart: a flam|0.5 0.53 0.8 0.83 1.1 1.13 1.4 1.43 1.7 1.73 2.0 2.03|||0.5 0.8 1.1 1.4 1.7 2.0|||
wrong|another row's sound: the Clap||237|||||
wrong|twice as loud|||vol 2||||
wrong|a step in the middle heard 3 ms off the grid|0.5 0.8 1.103 1.4 1.7 2.0||||||
wrong|placed 3 ms off where it was heard, by the program's own word||||0.5 0.8 1.103 1.4 1.7 2.0|||
wrong|the program says its sound ran dry, the recording no gap, no stall|||||1.2 qv418: sound ran dry (1 time so far)||
stalled|the same line inside a stall of 40 ms at that moment|||||1.2 qv418: sound ran dry (1 time so far)|1.0 40|
wrong|the same line beside a stall of 40 ms a second earlier|||||1.2 qv418: sound ran dry (1 time so far)|0.2 40|
wrong|the beat moved 3 ms at a stall of 30 ms, unsaid|0.5 0.8 1.1 1.403 1.703 2.003|||||1.35 30|
stalled|the beat moved 3 ms after a line of its sound running dry inside a stall|0.5 0.8 1.1 1.403 1.703 2.003||||1.45 qv418: sound ran dry (1 time so far)|1.35 30|
stalled|the beat moved 76 ms, half a step, for good after a line of its sound running dry inside a stall|0.5 0.8 1.176 1.476 1.776 2.076||||0.95 qv418: sound ran dry (1 time so far)|0.85 30|
wrong|the beat moved 76 ms, half a step, after that line with no stall|0.5 0.8 1.176 1.476 1.776 2.076||||0.95 qv418: sound ran dry (1 time so far)||
stalled|the beat moved 108 ms for good after a line that a step fired that late inside a stall|0.5 0.8 1.208 1.508 1.808 2.108||||1.05 qv418: a step came 108.0 ms late, too late to keep its place: the beat moves 108.0 ms with it (1 time so far)|0.85 180|
wrong|the same line with no stall|0.5 0.8 1.208 1.508 1.808 2.108||||1.05 qv418: a step came 108.0 ms late, too late to keep its place: the beat moves 108.0 ms with it (1 time so far)||
EOF_CASES
# A drop-out cut into the fourth hit: taken again only for a stall under it.
take_of "$hits"
made sox "$scratch/case.wav" "$scratch/head.wav" trim 0 1.405
made sox "$scratch/case.wav" "$scratch/tail.wav" trim 1.415
made sox "$scratch/head.wav" "$scratch/gap.wav" "$scratch/tail.wav" "$scratch/cut.wav"
cp "$scratch/cut.wav" "$scratch/case.wav"
run_at=$on_time_run
stop_at=$on_time_stop
got=$(judge_case "$hits" "" "1.38 30")
echo "a drop-out under a stall: $got"
check "a drop-out under a stall of the machine: taken again" test "${got%%:*}" = stalled
got=$(judge_case "$hits" "" "0.3 30")
echo "a drop-out with no stall at that moment: $got"
check "a drop-out with no stall at that moment: wrong, naming the nearest" grep -q "^wrong: a drop-out.*no stall under it: the nearest 30 ms at 1000.300" <<< "$got"
# Steps 1 and 5 lit, as the editing test lights them: a drop-out of 67 ms
# cut 32 ms into the third hit under a stall, its rest heard after it, and
# the beat moved half a step for good with the larger lead the program
# said. The rest of that hit is no step: the beat goes on from step 5.
lit="1 5"
take_of "0.5 1.1 2.9 3.575 5.375"
made sox "$scratch/case.wav" "$scratch/head.wav" trim 0 2.932
made sox -n -r "$rate" -c 1 -b 16 "$scratch/gap.wav" trim 0 0.067
made sox "$scratch/case.wav" "$scratch/tail.wav" trim 2.999
made sox "$scratch/head.wav" "$scratch/gap.wav" "$scratch/tail.wav" "$scratch/case.wav"
awk -v r="$rate" 'BEGIN { for (f = 0; f < 6 * r; f += r / 10) printf "%d %.6f\n", f, 1000 + f / r }' > "$scratch/case.wav.times"
run_at=$on_time_run
stop_at=$(awk 'BEGIN { printf "%.6f", 1000 + 5.525 }')
ran_dry=$'3.2 qv418: sound ran dry (1 time so far)\n3.2 qv418: sound ran dry 1 time: buffer now 120 ms, lead 135 ms'
got=$(judge_case "0.5 1.1 2.9 3.51 5.31" "$ran_dry" "2.92 97")
echo "the rest of a hit a drop-out cut into, under a stall: $got"
check "the rest of a hit a drop-out cut into, under a stall: taken again, the beat on from step 5" \
  grep -q "^stalled: .*periods 4,12,4,12;.*1 hit(s) heard on after a drop-out" <<< "$got"
got=$(judge_case "0.5 1.1 2.9 3.51 5.31" "$ran_dry" "")
echo "the same with no stall: $got"
check "the same with no stall: wrong" test "${got%%:*}" = wrong
lit="1 3 5 7 9 11 13 15"
stop_at=$on_time_stop

# A hit that sounded across a move of the stream: its head on the sink the
# stream left, cut and faded there as the move cut it. The move the test
# made at that moment excuses its sound, and a move elsewhere does not, nor
# one after the start that a hit is matched on.
take_of "$hits"
made sox "$scratch/case.wav" "$scratch/head.wav" trim 0 1.41 fade t 0 1.41 0.01
made sox -n -r 44100 -c 1 -b 16 "$scratch/away.wav" trim 0 0.15
made sox "$scratch/case.wav" "$scratch/tail.wav" trim 1.56
made sox "$scratch/head.wav" "$scratch/away.wav" "$scratch/tail.wav" "$scratch/case.wav"
for move in "1.405 1.42|right|cut by a move the test made there" "0.2 0.22|wrong|with the test's move 1.2 s before it" \
  "1.435 1.45|wrong|with the test's move 35 ms into it, past the start it is matched on"; do
  IFS='|' read -r span verdict what <<< "$move"
  moves_made=$(awk -v s="$span" 'BEGIN { split(s, a, " "); printf "X %.6f %.6f", 1000 + a[1], 1000 + a[2] }')$'\n'
  got=$(judge_case "$hits" "" "")
  echo "a hit cut short, $what: $got"
  check "a hit cut short, $what: $verdict" test "${got%%:*}" = "$verdict"
done
moves_made=""

# A take on two sinks' monitors, the stream moved from the first to the
# second as the fourth hit began: what each recorded of that hit, its head
# (the first `head` seconds, on the first) and its tail (from `tail` s in,
# on the second, `late` s after it would have sounded), "-" for none, the
# other hits whole, three on each. Both recordings share one wall clock,
# each time in their .times as a server reports it, up to 0.8 ms late; with
# `odd`, one report of the first was 23 ms early, and the recorder gave it
# to the twenty tenths of a second whose least late report it was. The
# second's hits are at `b_hits`, its clock `b_clock` s behind the first's.
b_hits="1.4 1.7 2.0"
b_clock=0
two_sinks() {  # two_sinks head tail [late] [odd]
  local a=() b=() sink at
  made sox "$hit_sound" "$scratch/whole.wav" vol "$hit_gain" || return 1
  made sox -n -r "$rate" -c 1 -b 16 "$scratch/quiet.wav" trim 0 3 || return 1
  # Each at its own level, not shared out as sox -m would.
  a=(-v 1 "$scratch/quiet.wav" -v 1 "|sox $scratch/whole.wav -p pad 0.5" -v 1 "|sox $scratch/whole.wav -p pad 0.8")
  b=(-v 1 "$scratch/quiet.wav")
  for at in $b_hits; do b+=(-v 1 "|sox $scratch/whole.wav -p pad $at"); done
  [[ $1 != - ]] && a+=(-v 1 "|sox $scratch/whole.wav -p trim 0 $1 pad 1.1")
  [[ $2 != - ]] && b+=(-v 1 "|sox $scratch/whole.wav -p trim $2 pad $(awk -v t="$2" -v l="${3:-0}" 'BEGIN { print 1.1 + t + l }')")
  made sox -m "${a[@]}" "$scratch/sink-a.wav" && made sox -m "${b[@]}" "$scratch/sink-b.wav" || return 1
  for sink in a b; do
    awk -v r="$rate" -v odd="$([[ $sink == a && -n ${4:-} ]] && echo 1)" -v behind="$([[ $sink == b ]] && echo "$b_clock")" 'BEGIN {
      for (f = 0; f < 3.2 * r; f += r / 10) {
        k++; late = (k * 7 % 5) * 0.0002
        if (odd && k > 8 && k <= 28) late = -0.023
        printf "%d %.6f\n", f, 1000 + f / r + late + behind
      }
    }' > "$scratch/sink-$sink.wav.times"
  done
}
# Judged as the move test judges, the program having placed every hit.
judge_two_sinks() {
  local cross_ms=15
  frames $hits | sed 's/^/qv418: placed sound 238 on frame /' > "$app_log"
  : > "$app_log.stamped"
  : > "$scratch/stalls"
  wall_facts 0 "$scratch/stalls" "$scratch/sink-a.wav" "$scratch/sink-b.wav" > "$scratch/case.facts"
  judge_take "$scratch/case.facts"
}
run_at=$on_time_run
stop_at=$on_time_stop
# verdict | what | head kept (s) | tail from (s) | the move's ask and answer | tail late by (s) | odd
while IFS='|' read -r verdict what head tail span late odd; do
  two_sinks "$head" "$tail" "$late" "$odd" || continue
  moves_made=$(awk -v s="$span" 'BEGIN { split(s, a, " "); printf "X %.6f %.6f", 1000 + a[1], 1000 + a[2] }')$'\n'
  got=$(judge_two_sinks)
  echo "$what: $got"
  check "$what: $verdict" test "${got%%:*}" = "$verdict"
done << 'EOF_MOVES'
right|a hit heard only in parts, 3 ms of its head and its tail from 18 ms, cut by the move there|0.003|0.018|1.07 1.09
wrong|the same parts with the move 1.2 s before them|0.003|0.018|0.2 0.22
wrong|the hit lost at the move, neither part heard|-|-|1.07 1.09
right|a hit heard whole up to the move, 20 ms, its tail on the other sink from 30 ms|0.02|0.03|1.08 1.1
right|a hit cut 6 ms in, none of it on the first sink, its tail on the other from there, near its start, not its sound|-|0.006|1.07 1.09
wrong|a hit heard whole on both sinks, 45 ms apart: doubled at the move|0.16|0|1.08 1.1|0.045
right|every hit whole, one report of the first recording 23 ms early|0.16|-|0.2 0.22||odd
EOF_MOVES
# The stream moved back to the first sink as a hit began there, the move
# cutting its start (correlation 0.983, gain 0.273): its onset 3.2 ms late.
# That hit is its step, and the next whole hit anchors the first sink's
# grid; a hit there at its level anchors it, and the 3.2 ms are wrong.
moved_back() {  # moved_back corr gain
  local t
  awk -v c="$1" -v g="$2" 'BEGIN {
    n = split("0.225 1 0.525 1 0.825 1 1.1278 2 1.4278 2 1.7278 2 2.0282 1 2.325 1 2.625 1", h, " ")
    for (i = 1; i < n; i += 2) {
      cut = h[i] == 2.0282
      printf "O %s %.4f %s %s %s\n", h[i], 1000 + h[i], cut ? c : "1.000", cut ? g : "0.354", h[i + 1]
    }
  }'
  printf 'X %s %s\n' 1000.95 1000.98 1001.99 1002.03
  for t in 0.225 0.525 0.825 1.125 1.425 1.725 2.025 2.325 2.625; do
    awk -v t=$t 'BEGIN { printf "P %d\n", 1000000 + t * 44100 }'
  done
  printf 'E %s\n' "hit_s 0.159546" "match_s 0.028" "run 1000" "stop 1002.75" "run_sent 1000" "stop_sent 1002.75" "step 0.15" \
    "lit 1 3 5 7 9 11 13 15" "lead 60" "start 0" "gain 0.354" "grid 1" "cross 15" "mixer_rate 44100"
}
for row in "right|cut by the move|0.983 0.273" "wrong|whole at its level|1.000 0.354"; do
  IFS='|' read -r verdict what hit <<< "$row"
  moved_back $hit > "$scratch/case.facts"
  got=$(judge_take "$scratch/case.facts")
  echo "moved back as a hit began, $what: $got"
  check "moved back as a hit began, $what: $verdict" test "${got%%:*}" = "$verdict"
done

# Each recording's steps are held to 1 ms of each other, and from one to
# the other within what their clocks may differ: a second clock 0.7 ms
# behind the first, its steps 0.4 ms apart, is right; a step of it 1.5 ms
# off the others is wrong.
moves_made=""
for case in "right|1.4 1.7004 2.0|its steps 0.4 ms apart" "wrong|1.4 1.7015 2.0|a step of it 1.5 ms off"; do
  IFS='|' read -r verdict b_hits what <<< "$case"
  b_clock=0.0007
  two_sinks 0.16 - || continue
  got=$(judge_two_sinks)
  echo "a second clock 0.7 ms behind, $what: $got"
  check "a second clock 0.7 ms behind, $what: $verdict" test "${got%%:*}" = "$verdict"
done
b_hits="1.4 1.7 2.0"
b_clock=0
moves_made=""

# The one retake policy watches the machine from before a take's first
# line, as long before as a line may follow its stall. Here the program
# says a line of trouble as the recorder starts, and a stand-in for the
# stall probe notes when it began: every line the take counts must fall
# where the probe could have seen its cause.
: > "$app_log"
: > "$app_log.stamped"
stall_probe="$scratch/probe"
printf '#!/usr/bin/env bash\necho "watching from $EPOCHREALTIME"\ntrap "exit 0" TERM\nwhile :; do sleep 0.05; done\n' > "$stall_probe"
chmod +x "$stall_probe"
says_as_it_records() { echo "qv418: sound ran dry (1 time so far)" | stamp_lines; }
judge_watched() {  # judge_watched recording said-line stalls-file
  local from
  from=$(awk '/^watching from/ { print $3 }' "$3")
  [[ -n "$from" ]] || { echo "wrong: the stall probe was not watching yet when the take ended"; return; }
  trouble_since "$2" | awk -v from="$from" -v lag="$line_lag_s" '
    $1 < from + lag { bad = bad sprintf(" %.3f s", from + lag - $1) }
    END {
      if (bad) print "wrong: a line said before the machine was watched as long as it may lag:" bad
      else if (!NR) print "wrong: the line said as the recorder started was not counted"
      else print "right: " NR " line(s), each watched"
    }'
}
check "a line said as the take begins is one whose moment the stall probe watched" \
  judged_takes watched-take 1 : says_as_it_records "" judge_watched
finish

#!/usr/bin/env bash
# The end-to-end scripts' onset finder, on recordings made here with sox:
# a take that starts in the faint end of a sound's tail gives only the
# sounds that start inside it; a drop-out cut into a sound is found; and
# takes of the very sound the tests play (the first kit's Rimshot, at its
# level) give the facts a take is judged on, a table of cases: the take
# judge's own cases (tests/judge/judge_test.cpp) are written from them.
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

# Takes of the tests' own Rimshot (the resource store's sound, at the gain
# it reaches a sink's monitor), lit on every other step at a step of
# 150 ms: six hits from 0.5 s of the recording, whose first frame was heard
# at the wall clock's 1000 s. What the facts of each hold: every onset, on
# the wall clock from 1000 s to a tenth of a ms, with how its start matched
# the Rimshot and at what gain where that is not 1.000 and 0.354 (a whole
# hit at its level), "part" where under half its gain, and on which
# recording of several; and every drop-out, from when to when.
[[ -s "$hit_sound" ]] || { fail "the Rimshot of the resource store, $hit_sound"; finish; exit 1; }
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
  times_of "$scratch/case.wav" 3.2
}
times_of() { awk -v r="$rate" -v s="$2" 'BEGIN { for (f = 0; f < s * r; f += r / 10) printf "%d %.6f\n", f, 1000 + f / r }' > "$1.times"; }
heard_in() {
  awk '$1 == "O" || $1 == "T" {
      printf "%s%.4f%s%s%s", sep, $3 - 1000, $1 == "T" ? " part" : "", $4 $5 == "1.0000.354" ? "" : " (" $4 " " $5 ")",
        $6 == "" ? "" : " on " $6
    }
    $1 == "G" { printf "%sdrop-out %.4f-%.4f", sep, $4 - 1000, $5 - 1000 }
    $1 == "N" { printf "%s%s on both", sep, $2 }
    { sep = ", " }'
}
heard() {  # heard what wanted
  local got
  got=$(recording_facts "$scratch/case.wav" | heard_in)
  echo "$1: $got"
  check "$1: the onsets and drop-outs heard" test "$got" = "$2"
}
run_at=$(awk 'BEGIN { printf "%.6f", 1000 + 0.5 - 0.15 - 0.06 }')
# what | times heard | sound | sox effects | what its facts hold
while IFS='|' read -r what at sound effects wanted; do
  take_of "${at:-$hits}" "${sound:+$build/resources/sound/$sound.wav}" $effects || continue
  heard "$what" "$wanted"
done << 'EOF_CASES'
every lit step heard||||0.5025, 0.8024, 1.1025, 1.4024, 1.7025, 2.0024
a step doubled on its frame|0.5 0.8 1.1 1.1 1.4 1.7 2.0|||0.5025, 0.8024, 1.1024 (1.000 0.708), 1.4024, 1.7025, 2.0024
each step played twice, 30 ms apart: a flam|0.5 0.53 0.8 0.83 1.1 1.13 1.4 1.43 1.7 1.73 2.0 2.03|||0.5025, 0.5322 (0.995 0.266), 0.8024, 0.8321 (0.995 0.266), 1.1025, 1.1322 (0.995 0.266), 1.4024, 1.4322 (0.995 0.266), 1.7025, 1.7322 (0.995 0.266), 2.0024, 2.0322 (0.995 0.266)
another row's sound: the Clap||237||0.5028 (0.133 0.031), 0.8029 (0.129 0.030), 1.1028 (0.129 0.030), 1.4029 (0.129 0.030), 1.7028 (0.129 0.030), 2.0029 (0.129 0.030)
twice as loud|||vol 2|0.5024 (1.000 0.708), 0.8023 (1.000 0.708), 1.1024 (1.000 0.708), 1.4023 (1.000 0.708), 1.7023 (1.000 0.708), 2.0024 (1.000 0.708)
a step in the middle heard 3 ms late|0.5 0.8 1.103 1.4 1.7 2.0|||0.5025, 0.8024, 1.1055, 1.4024, 1.7025, 2.0024
EOF_CASES
# A drop-out cut into the fourth hit, 10 ms from 5 ms into it.
take_of "$hits"
made sox "$scratch/case.wav" "$scratch/head.wav" trim 0 1.405
made sox "$scratch/case.wav" "$scratch/tail.wav" trim 1.415
made sox "$scratch/head.wav" "$scratch/gap.wav" "$scratch/tail.wav" "$scratch/case.wav"
heard "a drop-out cut into the fourth hit" \
  "0.5025, 0.8024, 1.1025, 1.4024 (0.751 0.200), 1.4175 (0.988 0.172), 1.7025, 2.0024, drop-out 1.4050-1.4150"
# Steps 1 and 5 lit, as the editing test lights them: a drop-out of 67 ms
# cut 32 ms into the third hit, and the beat moved half a step after it.
take_of "0.5 1.1 2.9 3.575 5.375"
made sox "$scratch/case.wav" "$scratch/head.wav" trim 0 2.932
made sox -n -r "$rate" -c 1 -b 16 "$scratch/gap.wav" trim 0 0.067
made sox "$scratch/case.wav" "$scratch/tail.wav" trim 2.999
made sox "$scratch/head.wav" "$scratch/gap.wav" "$scratch/tail.wav" "$scratch/case.wav"
times_of "$scratch/case.wav" 6
heard "a drop-out of 67 ms cut into the third hit of steps 1 and 5" \
  "0.5025, 1.1025, 2.9024, 3.0015 (0.983 0.004), 3.5775, 5.3774, drop-out 2.9320-2.9990"
# A hit that sounded across a move of the stream: its head on the sink the
# stream left, cut and faded there as the move cut it, which is no
# drop-out.
take_of "$hits"
made sox "$scratch/case.wav" "$scratch/head.wav" trim 0 1.41 fade t 0 1.41 0.01
made sox -n -r 44100 -c 1 -b 16 "$scratch/away.wav" trim 0 0.15
made sox "$scratch/case.wav" "$scratch/tail.wav" trim 1.56
made sox "$scratch/head.wav" "$scratch/away.wav" "$scratch/tail.wav" "$scratch/case.wav"
heard "a hit cut short as its stream left the sink" \
  "0.5025, 0.8024, 1.1025, 1.4024 (0.726 0.129), 1.7025, 2.0024"

# A take on two sinks' monitors, the stream moved from the first to the
# second as the fourth hit began: what each recorded of that hit, its head
# (the first `head` seconds, on the first) and its tail (from `tail` s in,
# on the second, `late` s after it would have sounded), "-" for none, the
# other hits whole, three on each. Both recordings share one wall clock,
# each time in their .times as a server reports it, up to 0.8 ms late; with
# `odd`, one report of the first was 23 ms early, and the recorder gave it
# to the twenty tenths of a second whose least late report it was. The
# second's hits are at `b_hits`, its clock `b_clock` s behind the first's.
two_sinks() {  # two_sinks head tail [late] [odd] [b_hits] [b_clock]
  local a=() b=() sink at
  made sox "$hit_sound" "$scratch/whole.wav" vol "$hit_gain" || return 1
  made sox -n -r "$rate" -c 1 -b 16 "$scratch/quiet.wav" trim 0 3 || return 1
  # Each at its own level, not shared out as sox -m would.
  a=(-v 1 "$scratch/quiet.wav" -v 1 "|sox $scratch/whole.wav -p pad 0.5" -v 1 "|sox $scratch/whole.wav -p pad 0.8")
  b=(-v 1 "$scratch/quiet.wav")
  for at in ${5:-1.4 1.7 2.0}; do b+=(-v 1 "|sox $scratch/whole.wav -p pad $at"); done
  [[ $1 != - ]] && a+=(-v 1 "|sox $scratch/whole.wav -p trim 0 $1 pad 1.1")
  [[ $2 != - ]] && b+=(-v 1 "|sox $scratch/whole.wav -p trim $2 pad $(awk -v t="$2" -v l="${3:-0}" 'BEGIN { print 1.1 + t + l }')")
  made sox -m "${a[@]}" "$scratch/sink-a.wav" && made sox -m "${b[@]}" "$scratch/sink-b.wav" || return 1
  for sink in a b; do
    awk -v r="$rate" -v odd="$([[ $sink == a && -n ${4:-} ]] && echo 1)" -v behind="$([[ $sink == b ]] && echo "${6:-0}")" 'BEGIN {
      for (f = 0; f < 3.2 * r; f += r / 10) {
        k++; late = (k * 7 % 5) * 0.0002
        if (odd && k > 8 && k <= 28) late = -0.023
        printf "%d %.6f\n", f, 1000 + f / r + late + behind
      }
    }' > "$scratch/sink-$sink.wav.times"
  done
}
# what | head kept (s) | tail from (s) | tail late by (s) | odd | the second's hits | its clock behind (s) | what the facts hold
while IFS='|' read -r what head tail late odd b_hits b_clock wanted; do
  two_sinks "$head" "$tail" "$late" "$odd" "$b_hits" "$b_clock" || continue
  got=$(cross_ms=15 wall_facts 0 /dev/null "$scratch/sink-a.wav" "$scratch/sink-b.wav" | heard_in)
  echo "$what: $got"
  check "$what: the onsets heard on both sinks" test "$got" = "$wanted"
done << 'EOF_MOVES'
a hit heard only in parts, 3 ms of its head and its tail from 18 ms|0.003|0.018|||||0.5025 on 1, 0.8024 on 1, 1.1201 part (0.984 0.140) on 2, 1.4024 on 2, 1.7025 on 2, 2.0024 on 2
the hit lost at the move, neither part heard|-|-|||||0.5025 on 1, 0.8024 on 1, 1.4024 on 2, 1.7025 on 2, 2.0024 on 2
a hit heard whole up to the move, 20 ms, its tail on the other sink from 30 ms|0.02|0.03|||||0.5025 on 1, 0.8024 on 1, 1.1025 (0.966 0.330) on 1, 1.1323 part (0.986 0.083) on 2, 1.4024 on 2, 1.7025 on 2, 2.0024 on 2
a hit cut 6 ms in, none of it on the first sink, its tail on the other from there|-|0.006|||||0.5025 on 1, 0.8024 on 1, 1.1081 (0.995 0.271) on 2, 1.4024 on 2, 1.7025 on 2, 2.0024 on 2
a hit heard whole on both sinks, 45 ms apart|0.16|0|0.045||||0.5025 on 1, 0.8024 on 1, 1.1025 on 1, 1.1475 on 2, 1.4024 on 2, 1.7025 on 2, 2.0024 on 2
every hit whole, one report of the first recording 23 ms early|0.16|-||odd|||0.5025 on 1, 0.8024 on 1, 1.1025 on 1, 1.4024 on 2, 1.7025 on 2, 2.0024 on 2
a second clock 0.7 ms behind, its steps 0.4 ms apart|0.16|-|||1.4 1.7004 2.0|0.0007|0.5025 on 1, 0.8024 on 1, 1.1025 on 1, 1.4031 on 2, 1.7035 on 2, 2.0031 on 2
EOF_MOVES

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

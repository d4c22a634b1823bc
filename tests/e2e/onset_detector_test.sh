#!/usr/bin/env bash
# The end-to-end scripts' onset finder, on recordings made here with sox: a
# take that starts in the faint end of a sound's tail, between two sounds,
# gives only the sounds that start inside it; and a drop-out cut into a
# sound is found; and the judge of a take, which holds the steps heard
# against the frames a program placed them on, on such recordings.
source "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# No dither: silence stays digital silence, as in a recording of the sink.
export SOX_OPTS=-D

# A hit every 300 ms: 120 ms of noise fading out, its last millisecond
# 60 dB down as the program's sounds end, then silence.
sox -n -r 44100 -c 1 -b 16 "$scratch/hit.wav" synth 0.12 whitenoise fade t 0 0.12 0.12 fade t 0 0.12 0.12 pad 0 0.18
sox "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hits.wav"

# Each take starts this far into the first hit: in its tail (about -40 dB),
# in the faint end of it (about -57 dB), and on the silence after it.
for start in 0.105 0.115 0.15; do
  sox "$scratch/hits.wav" "$scratch/take.wav" trim "$start" 0.8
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
# and the onset where the hit comes back is not taken for a step; the
# silence between two hits is no drop-out.
sox "$scratch/hits.wav" "$scratch/take.wav" trim 0.15 0.8
sox "$scratch/take.wav" "$scratch/head.wav" trim 0 0.19
sox "$scratch/take.wav" "$scratch/tail.wav" trim 0.2
sox -n -r 44100 -c 1 -b 16 "$scratch/gap.wav" trim 0 0.01
sox -n -r 44100 -c 1 -b 16 "$scratch/crossing.wav" synth 1s sine 0 vol 0 dcshift 0.0003
sox "$scratch/head.wav" "$scratch/gap.wav" "$scratch/crossing.wav" "$scratch/tail.wav" "$scratch/cut.wav"
cuts=$(dropouts "$scratch/cut.wav" | tr '\n' ' ')
echo "drop-outs: $cuts; without one: $(dropouts "$scratch/take.wav" | wc -l)"
check "a drop-out is found where it was cut in, and nowhere else" \
  awk -v c="$cuts" -v none="$(dropouts "$scratch/take.wav" | wc -l)" 'BEGIN {
    n = split(c, t, " "); exit !(n == 2 && t[1] > 0.185 && t[1] < 0.195 && t[2] > 0.195 && t[2] < 0.205 && none == 0) }'

# The judge of a take, on the take of three hits (at 0.15, 0.45 and 0.75 s)
# against what a program might have placed: the frames of each case, from
# an arbitrary first frame, and the lines it said.
sox "$scratch/hits.wav" "$scratch/take.wav" trim 0.15 0.8
frames() { local t; for t in "$@"; do awk -v t="$t" -v r="$mixer_rate" 'BEGIN { printf "%d ", 1000000 + t * r }'; done; }
while IFS='|' read -r verdict what placed said; do
  got=$(judge_take "$scratch/take.wav" "$(frames $placed)" 0.3 '^1(,1)*$' "$said")
  echo "$what: $got"
  check "$what: $verdict" test "${got%%:*}" = "$verdict"
done << 'EOF_CASES'
right|every step placed heard where it was placed|0.15 0.45 0.75|
wrong|a step placed that is not heard (the last lost)|0.15 0.45 0.75 1.05|
wrong|a step heard that was not placed (one played twice)|0.15 0.45|
wrong|the first step heard 3 ms later than placed|0.147 0.45 0.75|
wrong|a step in the middle heard 3 ms off|0.15 0.453 0.75|
wrong|the program says its sound ran dry, the recording no gap|0.15 0.45 0.75|qv418: sound ran dry (1 time so far)
EOF_CASES
# Every hit played twice, 30 ms apart: a flam, each heard as two.
sox "$scratch/take.wav" "$scratch/late.wav" delay 0.03 0.03
sox -m "$scratch/take.wav" "$scratch/late.wav" "$scratch/flam.wav"
got=$(judge_take "$scratch/flam.wav" "$(frames 0.15 0.45 0.75)" 0.3 '^1(,1)*$' "")
echo "each step played twice: $got"
check "each step played twice, 30 ms apart: wrong" test "${got%%:*}" = wrong
got=$(judge_take "$scratch/cut.wav" "$(frames 0.15 0.45 0.75)" 0.3 '^1(,1)*$' "")
echo "with a drop-out: $got"
check "a take with a drop-out in its recording may be taken again" test "${got%%:*}" = gap
finish

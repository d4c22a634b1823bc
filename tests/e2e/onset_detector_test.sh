#!/usr/bin/env bash
# The end-to-end scripts' onset finder, on recordings made here with sox: a
# take that starts in the faint end of a sound's tail, between two sounds,
# gives only the sounds that start inside it; and a drop-out cut into a
# sound is found, and the sound coming back after it is no step.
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
read -r count ncuts worst spans < <(take_grid "$scratch/cut.wav" 0.3)
echo "take_grid: $count onsets, $ncuts drop-outs, worst $worst s, spans $spans"
check "the hit coming back after it is no step of its own" test "$count $ncuts $spans" = "3 1 1,1"
finish

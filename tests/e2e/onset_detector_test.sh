#!/usr/bin/env bash
# The end-to-end scripts' onset finder, on recordings made here with sox: a
# take that starts in the faint end of a sound's tail, between two sounds,
# must give only the sounds that start inside it.
source "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A hit every 300 ms: 120 ms of noise fading out, then silence.
sox -n -r 44100 -c 1 -b 16 "$scratch/hit.wav" synth 0.12 whitenoise fade t 0 0.12 0.12 pad 0 0.18
sox "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hit.wav" "$scratch/hits.wav"

# Each take starts this far into the first hit: deep in its tail (level
# about -60 dB), in its louder part, and on the silence after it.
for start in 0.1195 0.110 0.15; do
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
finish

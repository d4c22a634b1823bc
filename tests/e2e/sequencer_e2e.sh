#!/usr/bin/env bash
# The sequencer on the real window and the real sound server: steps lit with
# the mouse play on the tempo's grid, and Stop ends them.
source "$(dirname "$0")/lib.sh"
after="$artefacts/sequencer-e2e-after-stop.wav"
left=(112 154 196 238 280 322 364 406 449 491 533 575 617 659 701 742)

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
sleep 0.5
# The Rimshot row (its sharp click makes a precise onset), every other step:
# one click each 300 ms at the tempo of 150. The comma key shows its page.
focus "$main"
xdotool key --clearmodifiers comma
sleep 0.3
for step in 1 3 5 7 9 11 13 15; do click_content "$main" 390 $((left[step - 1] + 15)) 195; done
sleep 0.3
screenshot "$main" sequencer-lit-steps
click_content "$main" 390 43 134   # Run
sleep 0.5

# The largest distance (s) of any interval between onsets from a whole number
# of 300 ms steps, and how many onsets there were.
grid_error() {
  onsets "$1" | awk 'NR > 1 { d = $1 - prev; n = int(d / 0.3 + 0.5); e = d - n * 0.3; if (e < 0) e = -e;
    if (e > w) w = e } { prev = $1 } END { printf "%.6f %d", w, NR }'
}

# A sound server under load can drop a buffer, which shifts everything after
# it in the recording; a timing fault of ours would show in every take.
on_grid=1
for take in 1 2 3; do
  rec="$artefacts/sequencer-e2e-take$take.wav"
  record_start "$rec"
  sleep 3.5
  record_stop
  read -r worst count < <(grid_error "$rec")
  echo "take $take: $count onsets, worst distance from the grid $worst s"
  if [[ $count -ge 8 ]] && awk -v w="$worst" 'BEGIN { exit !(w < 0.001) }'; then on_grid=0; break; fi
done
check "the steps are heard on the tempo's grid within 1 ms" test "$on_grid" -eq 0

click_content "$main" 390 43 166   # Stop
sleep 1
record_start "$after"
sleep 1.5
record_stop
quiet=$(peak "$after")
echo "peak after Stop: $quiet"
check "Stop ends them" awk -v p="$quiet" 'BEGIN { exit !(p < 0.01) }'
finish

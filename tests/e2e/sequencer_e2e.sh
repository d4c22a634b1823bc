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

# Every other step: each interval one step.
check_takes sequencer-e2e 3.5 0.3 '^1(,1)*$' 8

click_content "$main" 390 43 166   # Stop
sleep 1
record_start "$after"
sleep 1.5
record_stop
quiet=$(peak "$after")
echo "peak after Stop: $quiet"
check "Stop ends them" awk -v p="$quiet" 'BEGIN { exit !(p < 0.01) }'
finish

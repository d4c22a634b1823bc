#!/usr/bin/env bash
# The sequencer on the real window and the real sound server: steps lit with
# the mouse play on the tempo's grid, and Stop ends them.
source "$(dirname "$0")/lib.sh"
after="$artefacts/sequencer-e2e-after-stop.wav"

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
focus "$main"
wait_for 10 main_ready "$main"
# The Rimshot row (its sharp click makes a precise onset), every other step:
# one click each 300 ms at the tempo of 150. The comma key shows its page.
xdotool key --clearmodifiers comma
for step in 1 3 5 7 9 11 13 15; do click_step "$step"; done
wait_for 5 lamp_lit 15
screenshot "$main" sequencer-lit-steps
click_content "$main" 390 43 134   # Run
wait_for 5 a_light_lit

# Every other step: each interval one step.
check_takes sequencer-e2e 3.5 0.3 '^1(,1)*$' 8

click_content "$main" 390 43 166   # Stop
sleep 1  # the last steps ring out
record_start "$after"
sleep 1.5
record_stop
quiet=$(peak "$after")
echo "peak after Stop: $quiet"
check "Stop ends them" awk -v p="$quiet" 'BEGIN { exit !(p < 0.01) }'
finish

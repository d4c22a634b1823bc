#!/usr/bin/env bash
# Editing from the keyboard on the real window: the instrument keys turn the
# grid's pages, the step keys light steps that the sequencer then plays, and
# Backspace clears them.
source "$(dirname "$0")/lib.sh"
left=(112 154 196 238 280 322 364 406 449 491 533 575 617 659 701 742)
lamp_lit() {  # lamp_lit step: the lamp of a step of the page shown is lit
  local red
  red=$(content_red "$main" 390 $((left[$1 - 1] + 15)) 185)
  [[ -n "$red" && "$red" -gt 150 ]]
}

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
sleep 0.5
focus "$main"

# Rimshot (comma), then steps 1 and 5 by key.
xdotool key --clearmodifiers comma 1 5
sleep 0.4
check "step keys light step 1" lamp_lit 1
check "step keys light step 5" lamp_lit 5
if lamp_lit 2; then fail "and no other"; else pass "and no other"; fi
screenshot "$main" editing-rimshot-page

# Another page shows its own row; back on the Rimshot page the steps are lit.
xdotool key --clearmodifiers x
sleep 0.4
if lamp_lit 1; then fail "X shows the Snare page"; else pass "X shows the Snare page"; fi
xdotool key --clearmodifiers comma
sleep 0.4
check "comma shows the Rimshot page again" lamp_lit 1

# The sequencer plays them: steps 1 and 5 of 16 at 150 ms are 600 ms and
# 1800 ms apart.
click_content "$main" 390 43 134   # Run
sleep 0.3
check_takes editing-e2e 5 0.6 '^[13](,[13])*$' 3

# Backspace clears the grid: the lamps go out and nothing more sounds.
focus "$main"
xdotool key --clearmodifiers BackSpace
sleep 1
if lamp_lit 1 || lamp_lit 5; then fail "Backspace clears the lamps"; else pass "Backspace clears the lamps"; fi
record_start "$artefacts/editing-e2e-cleared.wav"
sleep 1.5
record_stop
quiet=$(peak "$artefacts/editing-e2e-cleared.wav")
check "after Backspace nothing sounds" awk -v p="$quiet" 'BEGIN { exit !(p < 0.01) }'
screenshot "$main" editing-cleared
finish

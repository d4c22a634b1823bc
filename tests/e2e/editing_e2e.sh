#!/usr/bin/env bash
# Editing from the keyboard on the real window: the instrument keys turn the
# grid's pages, the step keys light steps that the sequencer then plays (a
# Run judged whole against the steps lit: steps 1 and 5, from step 1, and
# none else), and Backspace clears them while they play.
source "$(dirname "$0")/lib.sh"

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
focus "$main"
wait_for 10 main_ready "$main"

# Rimshot (comma), then steps 1 and 5 by key.
xdotool key --clearmodifiers comma 1 5
check "step keys light step 1" wait_for 5 lamp_lit 1
check "step keys light step 5" wait_for 5 lamp_lit 5
check "and no other" lamp_off 2
screenshot "$main" editing-rimshot-page

# Another page shows its own row; back on the Rimshot page the steps are lit.
xdotool key --clearmodifiers x
check "X shows the Snare page" wait_for 5 lamps_off 1 5
xdotool key --clearmodifiers comma
check "comma shows the Rimshot page again" wait_for 5 lamp_lit 1

# The sequencer plays them: steps 1 and 5 of 16 at 150 ms are 600 ms and
# 1800 ms apart.
lit="1 5"
run_5s() {
  press run button   # Run
  sleep 5
  press stop button  # Stop
  sleep 1
}
judged_takes editing-e2e 3 run_5s

# Backspace clears the grid while it plays: the lamps go out and nothing
# more sounds.
focus "$main"
click_content "$main" 390 43 134   # Run
wait_for 5 a_light_lit
xdotool key --clearmodifiers BackSpace
check "Backspace clears the lamps" wait_for 5 lamps_off 1 5
sleep 1  # the last steps ring out
record_start "$artefacts/editing-e2e-cleared.wav"
sleep 1.5
record_stop
quiet=$(peak "$artefacts/editing-e2e-cleared.wav")
check "after Backspace nothing sounds" awk -v p="$quiet" 'BEGIN { exit !(p < 0.01) }'
screenshot "$main" editing-cleared
finish

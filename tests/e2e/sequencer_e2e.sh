#!/usr/bin/env bash
# The sequencer on the real window and the real sound server: steps lit with
# the mouse play on the tempo's grid. Return presses the default button: Run,
# then Stop, which ends them; keypad Enter and Space do the same, and Return
# to the effects window runs nothing in the main window. Stop clicked ends
# them too.
source "$(dirname "$0")/lib.sh"

# Records the sink for 1.5 s from a second after now (a step sounds within
# one period of Run, the last steps of a Stop ring out in less), and prints
# the loudest sample.
peak_a_second_on() {  # peak_a_second_on name
  local rec="$artefacts/sequencer-e2e-$1.wav"
  sleep 1
  record_start "$rec"
  sleep 1.5
  record_stop
  peak "$rec"
}
quiet() { awk -v p="$1" 'BEGIN { exit !(p < 0.01) }'; }
loud() { awk -v p="$1" 'BEGIN { exit !(p > 0.05) }'; }

start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }
screenshot "$main" sequencer-lit-steps
xdotool key --clearmodifiers Return   # Run, the default button as built
wait_for 5 a_light_lit

# Every other step: each interval one step.
check_takes sequencer-e2e 3.5 0.3 '^1(,1)*$' 8

xdotool key --clearmodifiers Return   # Stop, the default button since Run
level=$(peak_a_second_on after-stop)
echo "peak after Return stopped: $level"
check "Return stops them" quiet "$level"

# The effects window has no default button: Return there runs nothing.
click_content "$main" 390 410 70   # Sliders
effects=$(wait_window "Effects and sliders") && focus "$effects" || fail "the effects window shows, in front"
xdotool key --clearmodifiers Return
level=$(peak_a_second_on effects-return)
echo "peak after Return to the effects window: $level"
check "Return to the effects window runs nothing" quiet "$level"

focus "$main"
xdotool key --clearmodifiers KP_Enter   # Run again: Stop is disabled
level=$(peak_a_second_on keypad-enter)
echo "peak after keypad Enter: $level"
check "keypad Enter runs them again" loud "$level"
xdotool key --clearmodifiers space   # Stop
level=$(peak_a_second_on space)
echo "peak after Space: $level"
check "Space stops them" quiet "$level"
xdotool key --clearmodifiers space   # Run
level=$(peak_a_second_on space-again)
check "Space runs them again" loud "$level"
click_content "$main" 390 43 166   # Stop, by the mouse
level=$(peak_a_second_on stop-clicked)
echo "peak after Stop was clicked: $level"
check "Stop clicked ends them" quiet "$level"
finish

#!/usr/bin/env bash
# The sequencer on the real window and the real sound server: steps lit with
# the mouse play, a Run begun and ended by Return (the default button: Run,
# then Stop) judged whole against what was lit and when Return was pressed
# (judged_takes). Keypad Enter and Space run and stop them too, Return to
# the effects window runs nothing in the main window, and Stop clicked ends
# them.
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
# Every other step: each interval one period of 300 ms.
run_by_return() {
  press run key Return    # Run, the default button as built
  sleep 3.5
  press stop key Return   # Stop, the default button since Run
  sleep 1                                          # the last step rings out
}
judged_takes sequencer-e2e 3 run_by_return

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

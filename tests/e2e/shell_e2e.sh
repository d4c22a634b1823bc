#!/usr/bin/env bash
# The application shell on a real display: the main window, the about
# window, and the two ways to quit. It records nothing, so it runs on a
# display of its own, beside other tests.
source "$(dirname "$0")/lib.sh"
own_display || { fail "a display of its own"; finish; exit 1; }

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
pass "the main window shows"
read -r w h < <(window_size "$main")
check "the content is 805 wide" test "$w" -eq 805
check "the content is 390 high below a menu bar" test "$h" -gt 390 -a "$h" -lt 440
wait_for 10 main_ready "$main"
screenshot "$main" main-window

focus "$main"
xdotool key --clearmodifiers alt+h Return
about=$(wait_window "About") && pass "Help > About opens the about window" || fail "Help > About opens the about window"
if [[ -n "$about" ]]; then
  wait_for 5 is_active "$about"
  screenshot "$about" about-window
  focus "$main"
  xdotool key --clearmodifiers alt+h Return
  # A second About brings the open one forward.
  wait_for 5 is_active "$about"
  check "a second About opens no second window" test "$(count_windows About)" -eq 1
  about=$(wait_window "About")
  xdotool mousemove --window "$about" 100 150 click 1
  check "a click closes the about window" wait_no_window "About"
fi

# The Sliders button opens the effects window over its backdrop.
click_content "$main" 390 410 70
effects=$(wait_window "Effects and sliders") && pass "Sliders opens the effects window" || fail "Sliders opens the effects window"
if [[ -n "$effects" ]]; then
  read -r w h < <(window_size "$effects")
  check "the effects window is 580 by 200" test "$w" -eq 580 -a "$h" -eq 200
  wait_for 5 is_active "$effects"
  screenshot "$effects" effects-window
  wmctrl -c "Effects and sliders"
  check "the effects window closes" wait_no_window "Effects and sliders"
fi

focus "$main"
quit_app
if wait_exit; then check "Ctrl+Q exits with status 0" test "$exit_status" -eq 0
else fail "Ctrl+Q exits"; fi

start_app
main=$(wait_window "Kelbrint QV418") || fail "the main window shows again"
wmctrl -c "Kelbrint QV418"
if wait_exit; then check "closing the main window exits with status 0" test "$exit_status" -eq 0
else fail "closing the main window exits"; fi

finish

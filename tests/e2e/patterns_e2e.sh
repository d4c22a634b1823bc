#!/usr/bin/env bash
# A pattern stored and loaded on the real window, through the repository's
# own "Pattern Files": steps lit by mouse, Shift with keypad 3 stores them as
# bank b1's "pattern3", Backspace clears the grid, keypad 3 loads them back.
# It records nothing, so it runs on a display of its own, beside other tests.
source "$(dirname "$0")/lib.sh"
own_display || { fail "a display of its own"; finish; exit 1; }

target="$root/Pattern Files/b1/pattern3"
work=$(mktemp -d /tmp/patterns-e2e.XXXXXX)
# Whatever the bank held before comes back afterwards; the test's own file
# never stays behind.
[[ -e "$target" ]] && mv "$target" "$work/saved-pattern3"
restore() {
  clean_up
  rm -f "$target"
  [[ -e "$work/saved-pattern3" ]] && mv "$work/saved-pattern3" "$target"
  rm -rf "$work"
}
trap restore EXIT

# The grid's row, cut from a screenshot of the window once it has settled
# (two shots alike); the pointer is parked away from it first, so no hover
# shows.
grid_shot() {
  local w h
  read -r w h < <(window_size "$main")
  xdotool mousemove --window "$main" 20 $((h - 20))
  for _ in $(seq 20); do
    import -window "$main" "$work/full.png" 2>/dev/null
    convert "$work/full.png" -crop "660x48+112+$((171 + h - 390))" +repage "$work/$1.png"
    [[ -e "$work/$1-before.png" && "$(differing_pixels "$1-before" "$1")" == 0 ]] && break
    mv "$work/$1.png" "$work/$1-before.png"
    sleep 0.1
  done
  rm -f "$work/$1-before.png"
}
differing_pixels() { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | cut -d' ' -f1; }

# 160 lines of "0" or "1", LF after each: the lines given are "1".
expected_file() {
  local line
  for line in $(seq 160); do
    if [[ " $* " == *" $line "* ]]; then printf '1\n'; else printf '0\n'; fi
  done
}

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
focus "$main"
wait_for 10 main_ready "$main"
grid_shot empty

# Bass drum steps 1, 5, 9 and 16 on the page shown at start; then the cowbell
# page (its key is /) and its step 2, line 146 of the file.
for step in 1 5 9 16; do click_step "$step"; done
wait_for 5 lamp_lit 16
xdotool key --clearmodifiers slash
click_step 2
wait_for 5 lamp_lit 2
grid_shot cowbell-lit
xdotool key --clearmodifiers z
wait_for 5 lamp_lit 1
grid_shot bass-lit
check "the clicks light the bass drum steps" test "$(differing_pixels empty bass-lit)" -gt 0

focus "$main"
xdotool key --clearmodifiers shift+KP_3
check "Shift with keypad 3 writes b1/pattern3" wait_for 5 test -e "$target"
expected_file 1 5 9 16 146 > "$work/expected"
check "the file is 320 bytes" test "$(stat -c %s "$target" 2>/dev/null)" = 320
check "the file holds the lit steps, byte for byte" cmp "$work/expected" "$target"
screenshot "$main" patterns-stored

xdotool key --clearmodifiers BackSpace
wait_for 5 lamps_off 1 5 9 16
grid_shot cleared
check "Backspace clears the grid" test "$(differing_pixels empty cleared)" -eq 0

focus "$main"
xdotool key --clearmodifiers KP_3
wait_for 5 lamp_lit 1
grid_shot bass-loaded
check "keypad 3 loads the bass drum steps back" test "$(differing_pixels bass-lit bass-loaded)" -eq 0
xdotool key --clearmodifiers slash
wait_for 5 lamp_lit 2
grid_shot cowbell-loaded
check "and the cowbell step" test "$(differing_pixels cowbell-lit cowbell-loaded)" -eq 0
screenshot "$main" patterns-loaded
check "the load leaves the file as it was" cmp "$work/expected" "$target"

focus "$main"
quit_app
wait_exit || fail "the program quits"
finish

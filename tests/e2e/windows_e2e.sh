#!/usr/bin/env bash
# The windows as a user meets them: start-up without a display, the frames'
# window-manager hints and places, every key reaching the main window
# whatever was pressed or clicked before, a screenshot of each window, and
# the frames without a window manager. It records nothing, so it runs on a
# display of its own, beside other tests.
source "$(dirname "$0")/lib.sh"
own_display || { fail "a display of its own"; finish; exit 1; }

# ---- no display: status 1 and one line of ours ----
no_display() {  # no_display what env-args...
  local what=$1 out status
  shift
  out=$(cd "$root" && env "$@" "$exe" 2>&1)
  status=$?
  echo "$what: status $status, output: $out"
  [[ $status -eq 1 && $(printf '%s\n' "$out" | wc -l) -eq 1 && "$out" == qv418:* ]]
}
dead=$((${DISPLAY#:} + 300))
check "without DISPLAY: status 1, one line" no_display "no DISPLAY" -u DISPLAY
check "with a dead display: status 1, one line" no_display "dead display" DISPLAY=":$dead"

# ---- the frames ----
# The size hints and the Motif function bits (8 minimise, 16 maximise) a
# frame gives the window manager, and the actions the window manager allows.
# Openbox keeps minimise among its allowed actions whatever a window asks, so
# minimise is read from the Motif bits.
hints() { xprop -id "$1" WM_NORMAL_HINTS; }
min_size() { hints "$1" | awk '/minimum size/ { print $(NF - 2), $NF }'; }
max_size() { hints "$1" | awk '/maximum size/ { print $(NF - 2), $NF }'; }
motif_functions() {
  local bits
  bits=$(xprop -id "$1" _MOTIF_WM_HINTS | awk -F', ' '{ print $2 }')
  echo $((${bits:-0}))
}
allows() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS | grep -q "_NET_WM_ACTION_$2"; }
fixed_frame() {  # neither resizing nor maximising is offered
  local min max
  min=$(min_size "$1")
  max=$(max_size "$1")
  echo "min size $min, max size $max; Motif functions $(motif_functions "$1")"
  [[ -n "$min" && "$min" == "$max" ]] && ! allows "$1" RESIZE && ! allows "$1" MAXIMIZE_HORZ &&
    ! allows "$1" MAXIMIZE_VERT && ! (($(motif_functions "$1") & 16))
}
minimisable() { (($(motif_functions "$1") & 8)); }
# The centre of a window's client area, as "X Y".
centre() {
  xdotool getwindowgeometry "$1" | awk '/Position:/ { split($2, p, ","); x = p[1]; y = p[2] }
    /Geometry:/ { split($2, s, "x"); print x + s[1] / 2, y + s[2] / 2 }'
}
near() {  # near "X Y" "X Y" tolerance
  awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { split(a, p, " "); split(b, q, " ");
    dx = p[1] - q[1]; dy = p[2] - q[2]; exit !(dx * dx + dy * dy <= t * t) }'
}

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
wait_for 10 main_ready "$main"
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
check "the main window is centred on the screen" near "$(centre "$main")" "$((screen_w / 2)) $((screen_h / 2))" 40
check "the main window's frame is fixed, with no maximise" fixed_frame "$main"
if minimisable "$main"; then fail "the main window offers no minimise"; else pass "the main window offers no minimise"; fi
size_before=$(window_size "$main")
xdotool windowsize "$main" 905 509
sleep 0.4
check "a resize leaves the main window as it was ($size_before)" test "$(window_size "$main")" == "$size_before"

# ---- every key reaches the main window ----
menu_y() {  # a point of the menu bar, in the frame's coordinates
  local w h
  read -r w h < <(window_size "$main")
  echo $(((h - 390) / 2))
}
focus "$main"
xdotool key --clearmodifiers comma  # the Rimshot page

# Each disturber ends with its menu or popup closed and the main window in
# front again: the key that follows must reach it.
lone_alt() { xdotool key Alt_L; }
menu_escape() {
  xdotool mousemove --window "$main" 20 "$(menu_y)" click 1
  wait_for 5 popup_open
  xdotool key Escape
}
popup_closed() {
  click_content "$main" 390 280 94
  wait_for 5 popup_open
  xdotool key Escape
}
tempo_click() { click_content "$main" 390 60 94; }
effects_and_back() {
  click_content "$main" 390 410 70  # Sliders
  effects=$(wait_window "Effects and sliders") || return 1
  wait_for 5 is_active "$effects"
  click_content "$effects" 200 500 150
  click_content "$main" 390 600 30
}
about_and_back() {
  xdotool mousemove --window "$main" 785 "$(menu_y)" click 1
  wait_for 5 popup_open
  xdotool key Down Return
  about=$(wait_window "About") || return 1
  wait_for 5 is_active "$about"
  click_content "$about" 248 170 120
}
disturbers=(lone_alt menu_escape popup_closed tempo_click effects_and_back about_and_back)
step=0
for disturber in "${disturbers[@]}"; do
  step=$((step + 1))
  $disturber
  wait_for 5 no_popup
  wait_for 5 is_active "$main"
  xdotool key "$step"
  check "after $disturber, step key $step lights step $step" wait_for 5 lamp_lit "$step"
done
# And a second press of the same key puts the last one out again.
xdotool key "$step"
check "step key $step toggles its step back" wait_for 5 lamp_off "$step"
xdotool key "$step"
wait_for 5 lamp_lit "$step"
screenshot "$main" windows-main

# ---- the effects window and the about window ----
effects=$(wait_window "Effects and sliders") || { fail "the effects window shows"; finish; exit 1; }
check "the effects window's frame is fixed, with no maximise" fixed_frame "$effects"
check "the effects window offers minimise, as its record says" minimisable "$effects"
screenshot "$effects" windows-effects

xdotool mousemove --window "$main" 785 "$(menu_y)" click 1
wait_for 5 popup_open
xdotool key Down Return
about=$(wait_window "About") || { fail "the about window shows"; finish; exit 1; }
wait_for 5 is_active "$about"
about_centred() { near "$(centre "$about")" "$(centre "$main")" 40; }
check "the about window is centred over the main window" wait_for 5 about_centred
check "the about window may be resized and maximised, as its record says" allows "$about" MAXIMIZE_HORZ
screenshot "$about" windows-about
click_content "$about" 248 170 120
check "a click closes the about window" wait_no_window "About"
stop_app

# ---- no window manager: nothing between other programs and the frames ----
# An X server of our own, so that the shared display keeps its window manager.
# It does not reset when its last client leaves, as a server does by default:
# here the clients (the program, xdotool) come and go one at a time, and a
# connection made during a reset may be refused.
bare_x_log="$artefacts/windows-bare-x.log"
display_file=$(mktemp)
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3> "$display_file" > "$bare_x_log" 2>&1 &
bare_x=$!
trap 'clean_up; kill "$bare_x" 2>/dev/null && wait "$bare_x"; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
[[ -s "$display_file" ]] || { fail "a second X server starts"; cat "$bare_x_log"; finish; exit 1; }
shared_display=$DISPLAY
export DISPLAY=":$(head -n 1 "$display_file")"

# The size $2 ("W H") again within a second.
size_back() {
  for _ in $(seq 10); do
    sleep 0.1
    [[ "$(window_size "$1")" == "$2" ]] && return 0
  done
  echo "the size is $(window_size "$1")"
  return 1
}
start_app
if main=$(wait_window "Kelbrint QV418"); then
  wait_for 10 main_drawn "$main"
  size_before=$(window_size "$main")
  xdotool windowsize "$main" 905 509
  check "a resize from another program is undone within a second ($size_before)" size_back "$main" "$size_before"
else
  fail "the main window shows without a window manager"
fi
stop_app

# At twice the scale the main window is wider than the screen.
export QT_SCALE_FACTOR=2
start_app
if main=$(wait_window "Kelbrint QV418"); then
  read -r x y < <(xdotool getwindowgeometry "$main" | awk '/Position:/ { split($2, p, ","); print p[1], p[2] }')
  check "a window wider than the screen has its top-left corner on it (at $x,$y)" test "$x" -eq 0 -a "$y" -ge 0
else
  fail "the main window shows at twice the scale"
fi
stop_app
unset QT_SCALE_FACTOR
export DISPLAY=$shared_display
finish

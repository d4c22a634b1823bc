#!/usr/bin/env bash
# The program on a Wayland compositor (Weston) where only WAYLAND_DISPLAY
# names a display: on the headless backend it shows its main window and
# keeps running, with nothing from Qt on standard error; a Wayland display
# that does not answer is one line and status 1. Then on Weston's X11
# backend, inside an X server of the script's own with a German keymap,
# keys sent through the compositor act by their place on the keyboard. It
# records nothing and has its own displays, so it runs beside other tests.
source "$(dirname "$0")/lib.sh"
command -v weston > /dev/null || { fail "Weston is installed (tools/setup.sh --test installs it)"; finish; exit 1; }
# In the sanitizer build, allocations are traced through every frame: what
# Qt's Wayland platform keeps until exit is often allocated inside Mesa's
# driver, which is unloaded by then, and the fast unwinder stops there,
# short of the libraries lsan.supp names (seen with the packages a fresh
# Debian 12 installs now, on the code before as well).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

# The program's working folder, with a bank to store into, and the
# compositors' runtime folder.
work=$(mktemp -d /tmp/wayland-e2e.XXXXXX)
runtime="$work/runtime"
mkdir -p "$work/Pattern Files/b1" "$runtime"
chmod 700 "$runtime"
westons=()
stop_westons() {
  local pid
  for pid in "${westons[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  westons=()
}
trap 'clean_up; stop_westons; rm -rf "$work"' EXIT

start_weston() {  # start_weston socket backend-options...: a compositor of the script's own
  local socket=$1
  shift
  XDG_RUNTIME_DIR="$runtime" weston --socket="$socket" --idle-time=0 "$@" \
    > "$artefacts/wayland-e2e-weston-$socket.log" 2>&1 &
  westons+=($!)
  wait_for 10 test -S "$runtime/$socket"
}

# Starts the program on the Wayland display $1 alone, from its own working
# folder, with libwayland's trace of the protocol in its log.
start_on_wayland() {
  sanitizer_findings  # of the run before, whose log this start replaces
  app_started=1
  (cd "$work" && exec env -u DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u WAYLAND_SOCKET \
    XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$1" WAYLAND_DEBUG=1 "$exe" > "$app_log" 2>&1) &
  app_pid=$!
}
shown() { grep -q 'set_title("Kelbrint QV418")' "$app_log"; }
has_keyboard() { grep -q 'wl_keyboard@[0-9]*\.enter(' "$app_log"; }
runs() { kill -0 "$app_pid" 2>/dev/null; }
# The program's standard error less libwayland's trace: only its own lines.
only_own_lines() {
  local others
  others=$(grep -v -E '^\[ *[0-9]+\.[0-9]+\]' "$app_log" | grep -v '^qv418: ')
  [[ -z "$others" ]] || { echo "other lines:"; echo "$others" | head -n 10; return 1; }
}

# ---- the headless backend, WAYLAND_DISPLAY alone ----
if start_weston qv-headless --backend=headless-backend.so --width=1280 --height=1024; then
  start_on_wayland qv-headless
  check "the main window shows on the Wayland display" wait_for 20 shown
  sleep 2
  check "the program keeps running" runs
  check "nothing on standard error but the program's own lines" only_own_lines
  stop_app
else
  fail "Weston's headless backend starts"
  sed 's/^/  | /' "$artefacts/wayland-e2e-weston-qv-headless.log"
fi

# A Wayland display that does not answer, and no X display: one line.
out=$(cd "$work" && env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=qv-nobody "$exe" 2>&1)
status=$?
echo "a Wayland display that does not answer: status $status, output: $out"
check "a Wayland display that does not answer: status 1, one line naming it" \
  test "$status" -eq 1 -a "$(printf '%s\n' "$out" | wc -l)" -eq 1 -a "${out#*Wayland display qv-nobody}" != "$out"
stop_westons

# ---- keys through the compositor, on a German keyboard ----
# Weston's X11 backend takes the X server's keymap when it starts, and
# passes each key on with its Linux code, as a keyboard would.
own_display || { fail "a display of its own"; finish; exit 1; }
setxkbmap de
# Weston's window, found by its class: it names itself only in
# _NET_WM_NAME, which xdotool does not search.
compositor_window() { xdotool search --class "^Weston Compositor$" 2>/dev/null | head -n 1; }
compositor_shown() { [[ -n "$(compositor_window)" ]]; }
if start_weston qv-keys --backend=x11-backend.so --use-pixman --width=1100 --height=800 &&
  wait_for 10 compositor_shown; then
  compositor=$(compositor_window)
  start_on_wayland qv-keys
  wait_for 20 shown && wait_for 10 has_keyboard || fail "the main window has the keyboard"
  focus "$compositor"
  # x: the snare's row. The key marked z sits where a US keyboard has y:
  # step 14. The one marked y, where the US z is: the bass drum's row, whose
  # step 1 the 1 switches. Shift with keypad 1 stores the grid as pattern1.
  xdotool key --clearmodifiers x z y 1 shift+KP_1
  stored="$work/Pattern Files/b1/pattern1"
  check "Shift with keypad 1 stores through the compositor" wait_for 10 test -e "$stored"
  lit=$(grep -n '^1$' "$stored" 2>/dev/null | cut -d: -f1 | paste -sd ' ')
  echo "lit lines of the stored pattern: $lit"
  check "the keys act by their place: the snare's step 14 and the bass drum's step 1" test "$lit" = "1 30"
  import -window "$compositor" "$artefacts/wayland-keys.png" 2>/dev/null
  release_keys
  xdotool key --clearmodifiers ctrl+q
  release_keys
  wait_exit || fail "the program quits with Ctrl+Q"
else
  fail "Weston's X11 backend starts"
  sed 's/^/  | /' "$artefacts/wayland-e2e-weston-qv-keys.log"
fi
finish

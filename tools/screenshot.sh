#!/usr/bin/env bash
# Draws the README's picture of the main window (docs/main-window.png, or
# the path given) from the program's own run: it builds the program if
# needed, starts an X server and a window manager of its own, starts
# build/qv418 from the repository root, lights four steps of the Bass Drum
# row, takes the window, quits the program and stops everything it started.
# It needs the test tools (Xvfb, openbox, xdotool, wmctrl, ImageMagick), which
# `bash tools/setup.sh --test` installs. QV_JOBS bounds the build's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/main-window.png}

for tool in Xvfb openbox xdotool wmctrl import; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: bash tools/setup.sh --test installs it" >&2; exit 1; }
done
if [[ -f build/CMakeCache.txt ]]; then
  cmake --build build --target qv418 -j "${QV_JOBS:-$(nproc)}" > /dev/null
else
  bash tools/setup.sh
fi

work=$(mktemp -d /tmp/qv418-screenshot.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a check every 0.1 s until it holds, for at most 10 s.
within_10s() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
gone() { ! kill -0 "$1" 2> /dev/null; }

# A display number nobody uses, as the X server picks it; a desktop's
# Wayland display, which Qt would take first, is left out.
unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_QPA_PLATFORM
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
pids+=($!)
within_10s test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)
within_10s wmctrl -m > /dev/null 2>&1 || { echo "openbox did not start" >&2; exit 1; }

./build/qv418 > "$work/qv418.log" 2>&1 &
app=$!
pids+=("$app")
find_main() { main=$(xdotool search --onlyvisible --name '^Kelbrint QV418$' 2> /dev/null | head -n 1) && [[ -n "$main" ]]; }
within_10s find_main || { echo "no main window; the program said:" >&2; cat "$work/qv418.log" >&2; exit 1; }
xdotool windowactivate --sync "$main" > /dev/null 2>&1 || xdotool windowfocus --sync "$main"

# The red of one pixel of the content, whose top the menu bar pushes down
# by what the window has over the content's 390 rows.
content_red() {  # content_red x y
  local h
  h=$(xdotool getwindowgeometry "$main" | awk '/Geometry:/ { split($2, s, "x"); print s[2] }')
  import -window "$main" -crop "1x1+$1+$(($2 + h - 390))" -depth 8 txt:- 2> /dev/null |
    awk -F'[(,)]' '/^0,0:/ { print int($3) }'
}
# The panel's grey in the bottom-left corner: the window is drawn.
drawn() { [[ "$(content_red 5 385)" == 160 ]]; }
# The lamp of step 13 (the last one lit below) is on.
lamp13_lit() { local red; red=$(content_red 632 185); [[ -n "$red" && "$red" -gt 150 ]]; }
within_10s drawn || { echo "the main window was not drawn" >&2; exit 1; }

# A four-on-the-floor bass drum, by the step keys: steps 1, 5, 9 and 13.
xdotool key --clearmodifiers z 1 5 q t
within_10s lamp13_lit || { echo "the steps did not light" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
import -window "$main" -strip "$out"
xdotool key --clearmodifiers ctrl+q
within_10s gone "$app" || echo "the program did not quit on Ctrl+Q; it is stopped" >&2
echo "$out: $(identify -format '%w x %h' "$out"), $(($(stat -c %s "$out") / 1024)) KB"

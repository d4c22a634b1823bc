# Helpers for the end-to-end tests: start the built program on the test
# display, find its windows, drive them with xdotool, keep screenshots.
# Each test script sources this, runs checks, and ends with `finish`.

set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The build under test: ctest hands every script its build folder (the plain
# one or the sanitizer one), and where its screenshots and logs go.
build="${QV_BUILD:-$root/build}"
exe="${QV418:-$build/qv418}"
artefacts="${QV_ARTEFACTS:-$root/test-artefacts}"
mkdir -p "$artefacts"
passed=0
failed=0
app_pid=""

pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
check() {  # check "what" command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# Runs a check every 0.1 s until it holds, for at most $1 seconds: what a
# script waits for, rather than sleeping for a time that a busy machine may
# overrun. Its status is the last try's.
wait_for() {  # wait_for seconds command...
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# A display of the script's own, an X server with its own window manager,
# for a script that records nothing: it runs beside other tests, and no
# other test's window takes its focus or covers its windows. Both stop when
# the script ends.
own_x=""
own_wm=""
own_display() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$display_file" \
    > "$artefacts/$(basename "$0" .sh)-xvfb.log" 2>&1 &
  own_x=$!
  wait_for 10 test -s "$display_file" || { rm -f "$display_file"; echo "no X server of our own"; return 1; }
  export DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  openbox > "$artefacts/$(basename "$0" .sh)-openbox.log" 2>&1 &
  own_wm=$!
  wait_for 10 window_manager_runs || { echo "no window manager on $DISPLAY"; return 1; }
}
window_manager_runs() { wmctrl -m > /dev/null 2>&1; }
stop_own_display() {
  [[ -n "$own_wm" ]] && kill "$own_wm" 2>/dev/null && wait "$own_wm" 2>/dev/null
  [[ -n "$own_x" ]] && kill "$own_x" 2>/dev/null && wait "$own_x" 2>/dev/null
  own_wm=""
  own_x=""
}

# With QV_ON_PIPEWIRE set, a script runs against PipeWire's pulse server,
# which tools/test.sh starts beside the PulseAudio one: true then, with the
# server checked and PULSE_SERVER naming it.
on_pipewire_if_asked() {
  [[ -n "${QV_ON_PIPEWIRE:-}" ]] || return 1
  [[ -n "${QV_PIPEWIRE_SERVER:-}" ]] || { fail "PipeWire's pulse server runs (tools/test.sh starts it)"; finish; exit 1; }
  export PULSE_SERVER="$QV_PIPEWIRE_SERVER"
  check "the server is PipeWire's" grep -q "on PipeWire" <(pactl info)
}

app_log="$artefacts/$(basename "$0" .sh).log"
app_started=""

# A sanitizer's report in the program's log (in the sanitizer build) fails
# the test: the program may well have gone on, or been stopped, after it.
sanitizer_findings() {
  [[ -n "$app_started" && -f "$app_log" ]] || return 0
  if grep -qE "ERROR: (Address|Leak)Sanitizer|runtime error:" "$app_log"; then
    fail "a sanitizer report in $app_log"
    grep -E -A5 "ERROR: (Address|Leak)Sanitizer|runtime error:" "$app_log" | head -n 30
  fi
}

# Lets go of every key of the display. A key that xdotool pressed stays down
# in the X server, auto-repeating, if xdotool stops half-way (it does when
# the window it was given has gone); a held Ctrl and Q would quit every later
# start of the program at once. Letting go of a key that is up sends nothing.
# xdotool takes a number that names no key as a key code (8 and 9 would be
# the digits, so code 9 goes by its name, Escape; code 8 is no key).
release_keys() { xdotool keyup --delay 0 Escape $(seq 10 255) 2>/dev/null || true; }

# Quit with Ctrl+Q to the focused window: given no window, xdotool cannot
# stop between the presses and the releases because the window has gone.
quit_app() {
  release_keys
  xdotool key ctrl+q
  release_keys
}

# Starts the program from the repository root (its working folder). A start
# that ends within a second is a failure whatever its status: the program
# only ends when told to. It says every drop-out it counts: one that fell
# in a silence moves the next step, and no recording shows it.
start_app() {
  sanitizer_findings  # of the run before, whose log this start replaces
  release_keys
  app_started=1
  (cd "$root" && QV418_SAY_DROPOUTS=1 exec "$exe" > "$app_log" 2>&1) &
  app_pid=$!
  local status
  for _ in $(seq 10); do
    sleep 0.1
    kill -0 "$app_pid" 2>/dev/null && continue
    wait "$app_pid"
    status=$?
    app_pid=""
    fail "the program ended within a second of its start, with status $status; its output:"
    sed 's/^/  | /' "$app_log"
    return 1
  done
}

# Waits up to 10 s for a window whose title is exactly $1; prints its id.
wait_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 5 s until no visible window has the title $1.
wait_no_window() {
  for _ in $(seq 50); do
    [[ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]] && return 0
    sleep 0.1
  done
  return 1
}

count_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

# The client size of a window, as "W H".
window_size() {
  xdotool getwindowgeometry "$1" | awk '/Geometry:/ { split($2, s, "x"); print s[1], s[2] }'
}

# Clicks at a point of a window's content area (window coordinates, as the
# layout records give them): below the menu bar, whose height is what the
# frame has over the content's recorded height ($2).
click_content() {  # click_content window content-height x y
  local w h
  read -r w h < <(window_size "$1")
  xdotool mousemove --window "$1" "$3" $(($4 + h - $2)) click 1
}

# Records what reaches the test sound server's null sink, until record_stop
# (the recorder's stream is connected to the server, and records).
recording() { [[ -n "$(pactl list short source-outputs 2>/dev/null)" ]]; }
record_start() {
  parecord --device=qvnull.monitor --file-format=wav --channels=2 --rate=44100 "$1" &
  recorder=$!
  wait_for 5 recording
}
record_stop() {
  kill -INT "$recorder" 2>/dev/null
  wait "$recorder" 2>/dev/null
}
# The onset times (seconds) aubio finds in a recording, one a line. A
# recording that starts inside a sound, even in the faint end of a tail,
# gives an onset at its very start, which is no sound starting: the
# detector has no quiet lead-in to compare it with. So an onset counts only
# after a lead-in of one analysis window and a little more.
# Two onsets as close as 10 ms are told apart (aubio's own least interval
# hid a step played twice 30 ms apart, a flam any listener hears).
onset_lead_in=0.02
onsets() {
  aubioonset -i "$1" -H 32 -B 512 -O hfc -t 0.5 -M 0.01 2>/dev/null | awk -v lead="$onset_lead_in" '$1 >= lead'
}
# The drop-outs of a recording, "start end" in seconds a line: runs of 1 ms
# or more of digital silence cut into a sound, the level just before them
# and within a millisecond after them above -60 dB (the sound may come back
# at a zero crossing). A sound ends with a fade, so the silence between two
# sounds is never taken for one; a server that ran dry is. A millisecond is
# reckoned at the recording's own rate.
dropouts() {
  sox "$1" -t dat - remix 1 2>/dev/null | awk -v rate="$(soxi -r "$1")" '
    NR <= 2 { next }
    { x = $2 < 0 ? -$2 : $2 }
    after > 0 { if (x > 0.001) { printf "%.4f %.4f\n", from, to; after = 0 } else after-- }
    x == 0 && after > 0 { next }
    x == 0 { if (zeros == 0) { before = recent; from = $1 } zeros++; next }
    {
      if (zeros >= rate / 1000 && before > 0.001) {
        if (x > 0.001) printf "%.4f %.4f\n", from, $1
        else { after = int(rate / 1000); to = $1 }
      }
      zeros = 0
      recent = x > 0.001 ? x : recent * 0.99
    }'
}

# The program's lines after its line `n`: the frames it placed its sounds
# on (it says each under its diagnostic switch), each frame once, in order;
# and what it said of its sound running dry, coming too late or the server
# dropping out.
said_lines() { if [[ -e "$app_log" ]]; then wc -l < "$app_log"; else echo 0; fi; }
placed_since() {  # placed_since n
  tail -n +"$(($1 + 1))" "$app_log" 2>/dev/null | awk '$2 == "placed" && $3 == "sound" { print $NF }' | sort -n -u
}
trouble_since() { tail -n +"$(($1 + 1))" "$app_log" 2>/dev/null | grep -E "ran dry|dropped out|too late"; }
# The rate of the program's mixer, whose frames it says.
mixer_rate=44100

# Judges one take whole, on what a user hears: prints a verdict, then what
# it rests on, in one line.
#   gap:   the recording shows a drop-out (the sound server's gap cuts a
#          step or splits one, and shifts what follows): the only verdict
#          that allows a take again.
#   wrong: a line of the program says its sound ran dry, came too late or
#          the server dropped out, with no gap to show for it; or the steps
#          placed are not each heard once, in order, each where it was
#          placed (its distance from the others' within 1 ms, the first and
#          the last included); or they lie off the tempo's grid by 1 ms or
#          more, or span other numbers of `period` than `spans` allows.
#   right: none of these.
judge_take() {  # judge_take recording "frames placed" period spans "lines said"
  local cuts
  cuts=$(dropouts "$1" | tr '\n' ' ')
  if [[ -n "$cuts" ]]; then
    echo "gap: the recording drops out at (s) $cuts${5:+; the program said: $(tr '\n' ';' <<< "$5")}"
    return
  fi
  if [[ -n "$5" ]]; then
    echo "wrong: no gap in the recording, yet the program said: $(tr '\n' ';' <<< "$5")"
    return
  fi
  onsets "$1" | awk -v placed="$2" -v rate="$mixer_rate" -v p="$3" -v allowed="$4" '
    BEGIN { n = split(placed, f, " ") }
    { o[++m] = $1 }
    function list(a, k, base,   i, s) { for (i = 1; i <= k; i++) s = s sprintf("%s%.1f", i > 1 ? " " : "", (a[i] - base) * 1000); return s }
    END {
      if (n == 0) { print "wrong: the program placed no sound in the take"; exit }
      for (i = 1; i <= n; i++) t[i] = f[i] / rate
      if (m != n) {
        printf "wrong: %d steps placed, %d heard; placed at (ms from the first) %s; heard at %s\n", n, m, list(t, n, t[1]), list(o, m, o[1])
        exit
      }
      for (i = 1; i <= n; i++) { d[i] = o[i] - t[i]; if (i == 1 || d[i] < lo) lo = d[i]; if (i == 1 || d[i] > hi) hi = d[i] }
      # The step farthest from where the others are heard: against the median.
      for (i = 1; i <= n; i++) { s[i] = d[i]; for (j = i; j > 1 && s[j - 1] > s[j]; j--) { x = s[j]; s[j] = s[j - 1]; s[j - 1] = x } }
      mid = n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
      for (i = 1; i <= n; i++) { e = d[i] - mid; if (e < 0) e = -e; if (e > far) { far = e; worst = i } }
      for (i = 2; i <= n; i++) {
        gap = t[i] - t[i - 1]; k = int(gap / p + 0.5); e = gap - k * p; if (e < 0) e = -e
        if (e > offgrid) offgrid = e
        spans = spans (i > 2 ? "," : "") k
      }
      if (spans == "") spans = "-"
      if (hi - lo >= 0.001) {
        printf "wrong: step %d of %d heard %.2f ms off where it was placed, against the others (spread %.2f ms); placed at %s; heard at %s\n", worst, n, (d[worst] - mid) * 1000, (hi - lo) * 1000, list(t, n, t[1]), list(o, m, o[1])
        exit
      }
      if (offgrid >= 0.001) { printf "wrong: steps placed %.2f ms off the tempo grid; placed at %s\n", offgrid * 1000, list(t, n, t[1]); exit }
      if (spans !~ allowed) { printf "wrong: the steps placed span %s periods, not as lit (%s)\n", spans, allowed; exit }
      printf "right: %d steps, each heard once where it was placed within %.2f ms, periods between them %s\n", n, (hi - lo) * 1000, spans
    }'
}

# How late the machine woke a thread during a take, at worst (ms): started
# before the take, read after it. A stall this long (ms) is beyond what the
# output's margin covers for a step handled late.
stall_excuses_ms=20
stall_probe="${STALL_PROBE:-$build/tests/stall_probe}"
stall_start() {
  stall_file=$(mktemp)
  "$stall_probe" > "$stall_file" &
  stall_pid=$!
}
# Sets `stall`. Not in a command substitution: the probe is this shell's
# child, and only this shell can wait for it to write its figure.
stall_stop() {
  kill -TERM "$stall_pid" 2>/dev/null
  wait "$stall_pid" 2>/dev/null
  if [[ -s "$stall_file" ]]; then stall=$(cat "$stall_file"); else stall=unknown; fi
  rm -f "$stall_file"
}

# The one retake policy of the end-to-end tests. A take is recorded with
# `recorder` (record_start unless named) while `scenario` plays it, judged
# whole by judge_take against what the program placed in it, and taken
# again only where its recording shows a drop-out, up to `tries` takes;
# `again`, if named, makes a retake the same scenario (a fresh start of the
# program for a first Run after start-up); `judge`, if named, judges a take
# that judge_take cannot (one recorded on two sinks), by the same verdicts
# and arguments. A take judged wrong fails at
# once, unless the machine itself stalled in it (below); so does a last
# take with a drop-out: a sound server that drops out in every take is a
# fault a user hears too.
judged_takes() {  # judged_takes name tries period spans scenario [recorder] [again] [judge]
  local name=$1 tries=$2 period=$3 spans=$4 scenario=$5 record=${6:-record_start} again=${7:-} judge=${8:-judge_take}
  local take rec said verdict stall
  for take in $(seq "$tries"); do
    [[ $take -gt 1 && -n "$again" ]] && { "$again" || { fail "$name: the take could be set up again"; return 1; }; }
    rec="$artefacts/$name-take$take.wav"
    said=$(said_lines)
    stall_start
    "$record" "$rec"
    "$scenario"
    record_stop
    stall_stop
    verdict=$("$judge" "$rec" "$(placed_since "$said" | tr '\n' ' ')" "$period" "$spans" "$(trouble_since "$said")")
    echo "$name, take $take (the machine's longest stall $stall ms): $verdict"
    # A machine that stalled longer than the output's margin covers makes
    # the program's sound run dry or a step late, as any program's: such a
    # take is taken again, for that cause, which the probe shows. A step
    # lost or doubled no stall explains.
    if [[ $verdict =~ ^wrong:\ (no\ gap|step\ ) ]] && awk -v s="$stall" -v m="$stall_excuses_ms" 'BEGIN { exit !(s >= m) }'; then
      verdict="stalled: the machine stalled $stall ms; ${verdict#wrong: }"
      echo "$name, take $take: taken again: $verdict"
    fi
    # Any other verdict (a gap, or another cause outside the program that
    # the judge saw) allows the take again.
    case $verdict in
      right:*) pass "$name: every step heard once, in order, where it was placed, on the tempo's grid"; return 0 ;;
      wrong:*) fail "$name: take $take ($rec)"; return 1 ;;
    esac
  done
  fail "$name: each of $tries takes had to be taken again, the last for: ${verdict#*: }"
  return 1
}

# The loudest sample of a recording, 0 to 1.
peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }

# The red of a pixel of a window's content (window coordinates, below a menu
# bar as in click_content), from a fresh screenshot.
content_red() {  # content_red window content-height x y
  local w h
  read -r w h < <(window_size "$1")
  import -window "$1" -crop "1x1+$3+$(($4 + h - $2))" -depth 8 txt:- 2>/dev/null |
    awk -F'[(,)]' '/^0,0:/ { print int($3) }'
}

# A digest of a part of a window's content (window coordinates, below a
# menu bar as in click_content), to wait until a change shows there.
content_digest() {  # content_digest window content-height x y width height
  local w h
  read -r w h < <(window_size "$1")
  import -window "$1" -crop "$5x$6+$3+$(($4 + h - $2))" -depth 8 rgb:- 2>/dev/null | md5sum
}
digest_differs() { [[ "$(content_digest "${@:2}")" != "$1" ]]; }  # digest_differs digest window ...

screenshot() { import -window "$1" "$artefacts/$2.png" 2>/dev/null; }

# Keys and clicks sent to the window in front are handled in the order they
# were sent, so a script sends them one after the other and waits only for
# what it then looks at: a window, a lamp, a file.
is_active() { [[ "$(xdotool getactivewindow 2>/dev/null)" == "$1" ]]; }
focus() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"
  wait_for 5 is_active "$1"
}
# The main window ($1) drawn (its grey in the content's bottom-left corner),
# and in front: the first thing to wait for once it shows.
main_drawn() { [[ "$(content_red "$1" 390 5 385)" == 160 ]]; }
main_ready() { main_drawn "$1" && is_active "$1"; }
# One of the program's menus or popup lists is open: they are the windows
# the window manager does not frame. While one is, it has the keyboard.
popup_open() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q "Override Redirect State: yes" && return 0
  done
  return 1
}
no_popup() { ! popup_open; }

# The main window's grid, in the window `main`: the left edges of the 16
# step columns and of the position lights above them (from the layout).
step_left=(112 154 196 238 280 322 364 406 449 491 533 575 617 659 701 742)
light_left=(118 160 201 245 287 328 370 412 453 497 539 580 623 665 707 747)
click_step() { click_content "$main" 390 $((step_left[$1 - 1] + 15)) 195; }
# The lamp of step $1 of the row shown, and the position light of step $1.
lamp_red() { content_red "$main" 390 $((step_left[$1 - 1] + 15)) 185; }
lamp_lit() { local red; red=$(lamp_red "$1"); [[ -n "$red" && "$red" -gt 150 ]]; }
lamp_off() { local red; red=$(lamp_red "$1"); [[ -n "$red" && "$red" -le 150 ]]; }
lamps_off() { local step; for step in "$@"; do lamp_off "$step" || return 1; done; }
light_lit() {
  local red
  red=$(content_red "$main" 390 $((light_left[$1 - 1] + 10)) 134)
  [[ -n "$red" && "$red" -gt 150 ]]
}
# Some position light is lit: the sequence has played a step.
a_light_lit() {
  local w h
  read -r w h < <(window_size "$main")
  import -window "$main" -crop "650x1+118+$((134 + h - 390))" -depth 8 txt:- 2>/dev/null |
    awk -F'[(,)]' 'NR > 1 && int($3) > 150 { lit = 1 } END { exit !lit }'
}

# Starts the program and lights every other step of the Rimshot row (its
# sharp click makes a precise onset): a click every 300 ms at the tempo of
# 150. Sets `main`, the main window.
start_with_rim_shots() {
  start_app
  main=$(wait_window "Kelbrint QV418") || return 1
  focus "$main"
  wait_for 10 main_ready "$main"
  xdotool key --clearmodifiers comma # the Rimshot row's page
  for step in 1 3 5 7 9 11 13 15; do click_step "$step"; done
  wait_for 5 lamp_lit 15
}

# Waits up to 10 s for the program to end; sets exit_status.
wait_exit() {
  exit_status=""
  for _ in $(seq 100); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid"
      exit_status=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

stop_app() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  app_pid=""
}

# What a script leaves behind: the program, keys held in the X server, and
# a display of its own.
clean_up() {
  stop_app
  release_keys
  stop_own_display
}

finish() {
  clean_up
  sanitizer_findings
  if [[ $failed -gt 0 && -s "$app_log" ]]; then
    echo "what the program said (but where it placed each sound):"
    grep -v "placed sound" "$app_log" | sed 's/^/  | /'
  fi
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
trap clean_up EXIT

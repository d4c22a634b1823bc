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
  local display_file try x_log="$artefacts/$(basename "$0" .sh)-xvfb.log" wm_log="$artefacts/$(basename "$0" .sh)-openbox.log"
  # A window manager that cannot open the display its server said it
  # serves is said with its own words, and the display started afresh,
  # once: with four displays started at the same moment, as tests run
  # side by side start theirs, about one start in a hundred fails so.
  for try in 1 2; do
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$display_file" > "$x_log" 2>&1 &
    own_x=$!
    wait_for 10 test -s "$display_file" || { rm -f "$display_file"; echo "no X server of our own"; return 1; }
    export DISPLAY=":$(head -n 1 "$display_file")"
    rm -f "$display_file"
    openbox > "$wm_log" 2>&1 &
    own_wm=$!
    wait_for 10 window_manager_up && window_manager_runs && return 0
    # The next try writes over both logs; what told this one goes out now.
    echo "no window manager on $DISPLAY (try $try): $(tr '\n' ' ' < "$wm_log"); its X server: $(tr '\n' ' ' < "$x_log")"
    stop_own_display
  done
  return 1
}
# Up, or gone: a window manager that ended is not waited for.
window_manager_up() { window_manager_runs || ! kill -0 "$own_wm" 2> /dev/null; }
window_manager_runs() { wmctrl -m > /dev/null 2>&1; }
stop_own_display() {
  [[ -n "$own_wm" ]] && kill "$own_wm" 2>/dev/null && wait "$own_wm" 2>/dev/null
  [[ -n "$own_x" ]] && kill "$own_x" 2>/dev/null && wait "$own_x" 2>/dev/null
  own_wm=""
  own_x=""
}

# With QV_ON_PIPEWIRE set, a script runs against the PipeWire server that
# tools/test.sh starts beside the PulseAudio one: true then, with the server
# checked, PULSE_SERVER naming its pulse server (for pactl, and the
# recorders) and the program reaching its own socket, as on a desktop. With
# QV_ON_PIPEWIRE=pulse the program reaches the pulse server alone, as one
# in a sandbox does.
on_pipewire_if_asked() {
  [[ -n "${QV_ON_PIPEWIRE:-}" ]] || return 1
  [[ -n "${QV_PIPEWIRE_SERVER:-}" ]] || { fail "PipeWire's pulse server runs (tools/test.sh starts it)"; finish; exit 1; }
  export PULSE_SERVER="$QV_PIPEWIRE_SERVER"
  if [[ $QV_ON_PIPEWIRE == pulse ]]; then
    unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE
    lead_ms=100
  else
    [[ -n "${QV_PIPEWIRE_RUNTIME_DIR:-}" ]] || { fail "PipeWire's own socket is known (tools/test.sh)"; finish; exit 1; }
    export PIPEWIRE_RUNTIME_DIR="$QV_PIPEWIRE_RUNTIME_DIR"
    # The program's lead (a graph cycle, what the resampler holds and the
    # margin: 37 ms at the default cycle), and the cycle by which a sink's
    # monitor hands on what the sink took.
    lead_ms=60
  fi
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

# Each line of the program into its log as it comes, and beside it with the
# wall clock's time it came (the log's name and .stamped): a line of
# trouble is held against the machine's stalls at that moment. A sound
# server's lines, when a test starts it, go there too, after a prefix.
stamp_lines() {  # stamp_lines [prefix]
  local line
  while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "${1:-}$line" >> "$app_log"
    printf '%s %s\n' "$EPOCHREALTIME" "${1:-}$line" >> "$app_log.stamped"
  done
}

# Starts the program from the repository root (its working folder). A start
# that ends within a second is a failure whatever its status: the program
# only ends when told to. It says every drop-out it counts: one that fell
# in a silence moves the next step, and no recording shows it.
start_app() {
  sanitizer_findings  # of the run before, whose log this start replaces
  release_keys
  app_started=1
  : > "$app_log"
  : > "$app_log.stamped"
  (cd "$root" && QV418_SAY_DROPOUTS=1 exec "$exe" > >(stamp_lines) 2>&1) &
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
# reckoned at the recording's own rate. The level just before fades through
# silence as through sound: a hit cut as its stream left a sink, seconds
# before the faint last samples of a tail that came back with it, is not
# the level before the silence after them.
dropouts() {
  sox "$1" -t dat - remix 1 2>/dev/null | awk -v rate="$(soxi -r "$1")" '
    NR <= 2 { next }
    { x = $2 < 0 ? -$2 : $2 }
    after > 0 { if (x > 0.001) { printf "%.4f %.4f\n", from, to; after = 0 } else after-- }
    x == 0 && after > 0 { next }
    x == 0 { if (zeros == 0) { before = recent; from = $1 } zeros++; recent *= 0.99; next }
    {
      if (zeros >= rate / 1000 && before > 0.001) {
        if (x > 0.001) printf "%.4f %.4f\n", from, $1
        else { after = int(rate / 1000); to = $1 }
      }
      zeros = 0
      recent = x > 0.001 ? x : recent * 0.99
    }'
}

# The program's lines after its line `n`, each with when it was said (the
# wall clock's seconds, as the start stamped it): the frames it placed its
# sounds on (it says each under its diagnostic switch), in order, every one
# kept, and what it said of its sound running dry, coming too late or the
# server dropping out.
said_lines() { if [[ -e "$app_log" ]]; then wc -l < "$app_log"; else echo 0; fi; }
placed_since() {  # placed_since n: "frame wall" a line
  tail -n +"$(($1 + 1))" "$app_log.stamped" 2>/dev/null | awk '$3 == "placed" && $4 == "sound" { print $NF, $1 }' | sort -n
}
# Lines of trouble: the program's own (its stream held, and back after
# the hold, among them), and the JACK server dropping its client (which
# RtAudio says at once; the program says the sound is lost only when its
# watcher sees the callbacks stopped, seconds later) or running a cycle
# without it, having waited for it in vain (jackd's own word, where the
# test started jackd).
trouble_since() { tail -n +"$(($1 + 1))" "$app_log.stamped" 2>/dev/null | grep -E "ran dry|dropped out|too late|sound held:|after a hold of|shutting down this client|subgraph starting at .* timed out"; }
# The rate of the program's mixer, whose frames it says.
mixer_rate=44100

# What a take asked for, which the judge holds each recording against: set
# by the script (the steps lit, in the order of the grid; a step's length;
# the sound every lit step plays, and how loud it reaches a sink's monitor,
# at its row's level and the centre pan, as measured: 0.354 in each
# channel) and stamped by the scenario as it presses Run and Stop (press),
# on the wall clock.
lit="1 3 5 7 9 11 13 15"
step_s=0.15
# The Rimshot of the first kit, the one the tests light.
hit_sound="$build/resources/sound/238.wav"
hit_gain=0.354
# How much later than one step after Run the first step may be heard: the
# output's lead (`lead_ms`: 60 ms on PulseAudio and 71 on PipeWire, as
# measured; 83, what PipeWire took before the program asked it for its
# buffer and no more, is the bound on both; more after the program said it
# grew) and 70 ms for the press to reach the program from the moment it
# was sent (press);
# `start_allow_ms` more where the server starts a new stream for the Run
# (after a rest). A Run begun a step late is heard 150 ms late.
lead_ms=83
lead_now_ms() {
  local said
  said=$(grep -oE "lead [0-9]+ ms" "$app_log" 2>/dev/null | tail -n 1 | awk '{ print $2 }')
  echo $((${said:-0} > lead_ms ? ${said:-0} : lead_ms))
}
start_allow_ms=0
run_at=""
stop_at=""
run_sent=""
stop_sent=""
# Presses Run or Stop, by a key (press run key Return) or by its button in
# the main window (press stop button), stamped on the wall clock on both
# sides of the one event that acts: the key's going down (the window acts
# on KeyDown), the button's release (a click acts as it is let go). The
# display had it somewhere between the two stamps, which a quiet machine
# sends 15 ms (a button) to 35 ms (a key) apart; the rest of a press (the
# pointer moved onto the button and pressed, the key let go) lies outside
# them, so that xdotool's own waits count for neither the program nor the
# machine.
press() {  # press run|stop key NAME | press run|stop button
  local y=134 w h
  [[ $1 == stop ]] && y=166
  [[ $2 == button ]] && read -r w h < <(window_size "$main")
  [[ $2 == button ]] && xdotool mousemove --window "$main" 43 $((y + h - 390)) mousedown 1
  if [[ $1 == run ]]; then run_at=$EPOCHREALTIME; else stop_at=$EPOCHREALTIME; fi
  if [[ $2 == key ]]; then xdotool keydown --clearmodifiers "$3"; else xdotool mouseup 1; fi
  if [[ $1 == run ]]; then run_sent=$EPOCHREALTIME; else stop_sent=$EPOCHREALTIME; fi
  [[ $2 == key ]] && xdotool keyup "$3"
  return 0
}

# Each take's recording with its own clock (take_recorder): WAV, the wall
# clock's time of its frames (.times), and .ready once it records. The
# recorder is the test's; one that does not record is the harness's fault.
take_recorder="${TAKE_RECORDER:-$build/tests/take_recorder}"
take_pids=()
take_start() {  # take_start recording [take_recorder's options]
  local rec=$1
  shift
  rm -f "$rec" "$rec.times" "$rec.ready"
  "$take_recorder" "$@" "$rec" 2> "$rec.log" &
  take_pids+=($!)
  wait_for 10 test -e "$rec.ready"
}
any_alive() {
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
take_stop() {
  ((${#take_pids[@]})) || return 0
  kill -INT "${take_pids[@]}" 2>/dev/null
  # Each writes once it holds what was played so far: a fragment on, at
  # most.
  for _ in $(seq 60); do any_alive "${take_pids[@]}" || break; sleep 0.1; done
  kill -KILL "${take_pids[@]}" 2>/dev/null
  wait "${take_pids[@]}" 2>/dev/null
  take_pids=()
}
# A recording that a recorder did not make: the harness's fault.
# A PipeWire recording with a stretch it has no sound for (but within the
# moments given: unrecorded_gaps) was not made whole.
not_recorded() {  # not_recorded recording [from to]...: prints why, if so
  local gaps
  [[ -s "$1" && -s "$1.times" ]] || { echo "harness: the recorder made no recording of $(basename "$1") ($(tail -n 3 "$1.log" 2>/dev/null | tr '\n' ' '))"; return; }
  gaps=$(unrecorded_gaps "$@" | paste -sd ';' | sed 's/;/; /g')
  [[ -z $gaps ]] || echo "harness: the recorder missed the graph's cycles in $(basename "$1"): $gaps"
}
# The recorder of every take of the test sound server's null sink; a script
# may name another (judged_takes' sixth argument).
record_take() { take_start "$1" --source qvnull.monitor; }
# On PipeWire, the default sink's monitor by PipeWire's own stream, each
# buffer placed where the graph's time puts it (the server's socket as
# PIPEWIRE_RUNTIME_DIR names it): exact where a recorder through the pulse
# server misses cycles under load and loses its place, and on one clock
# across the server going away and coming back. It notes each stretch it
# has no sound for (REC.gaps).
record_take_pipewire() { take_start "$1" --pipewire; }
# The stretches a PipeWire recording has no sound for, but those within
# the moments given (the test's own taking the server away: from a
# cycle before it, the last the recorder could have, to the end), one a
# line: the recorder missed the graph's cycles there, and the take cannot
# be judged on it, the harness's fault.
unrecorded_gaps() {  # unrecorded_gaps recording [from to]...
  local rec=$1
  shift
  [[ -e "$rec.gaps" ]] || return 0
  awk -v windows="$*" '
    BEGIN { n = split(windows, w, " ") }
    {
      for (i = 1; i < n; i += 2) if ($3 >= w[i] - 0.05 && $4 <= w[i + 1]) next
      printf "%s from %.3f s to %.3f s of the recording\n", ($5 == "overlap" ? "buffers written over each other" : "no sound"), $1 / rate, $2 / rate
    }' rate="$(soxi -r "$rec")" "$rec.gaps"
}
# The hole of a PipeWire recording where the test took the server away,
# from `from` to `to` (wall): every stretch it has no sound for then, from
# a cycle before it (REC.gaps), as one, "H wall-from wall-to" (a server
# stopped and let go on runs the cycles it missed at once, on their own
# times: a burst of them, some missed, some written over each other, all
# silent), and the sounds after it, each "F rec-seconds wall length-s
# cycle-s" (from its first sample above -60 dB in either channel to its
# last before 10 ms under it, and the recording's cycle: a graph stopped in
# a cycle plays the rest of that cycle as it goes on), up to the first that
# lasts 5 ms (a hit's tail above -60 dB lasts longer; the judge tells the
# clicks before it).
hole_facts() {  # hole_facts recording from to
  local rec=$1 rate hole first length cycle to_frame from_wall to_wall
  [[ -s "$rec.gaps" ]] || return 0
  rate=$(soxi -r "$rec")
  hole=$(awk -v from="$2" -v to="$3" '$3 >= from - 0.05 && $4 <= to {
      if (!n++) { f = $1; fw = $3 } if ($2 >= t) { t = $2; tw = $4 } }
    END { if (n) print f, t, fw, tw }' "$rec.gaps")
  [[ -n $hole ]] || return 0
  read -r _ to_frame from_wall to_wall <<< "$hole"
  echo "H $from_wall $to_wall"
  cycle=$(awk -v rate="$rate" 'NR == 1 { f = $1 } NR == 2 { printf "%.6f\n", ($1 - f) / rate; exit }' "$rec.times" 2>/dev/null)
  while read -r first length; do
    echo "F $first $(wall_of "$rec" "$first") $length ${cycle:-0}"
  done < <(sox "$rec" -t dat - trim "${to_frame}s" 2>/dev/null |
    awk -v from="$to_frame" -v rate="$rate" '
      function said() { printf "%.6f %.6f\n", from / rate + start, last - start + 1 / rate; return last - start >= 0.005 }
      NR <= 2 { next }
      { loud = $2 > 0.001 || $2 < -0.001 || $3 > 0.001 || $3 < -0.001 }
      start != "" && !loud && $1 - last >= 0.01 { if (said()) { start = ""; exit } start = "" }
      loud && start == "" { start = $1 }
      loud { last = $1 }
      END { if (start != "") said() }')
}

# A hit is matched on its first `match_s` seconds, at the best of the
# lags within `match_lag_s` of its onset.
match_s=0.025
match_lag_s=0.003
# How well each onset of a recording ($2, seconds, one a line) matches a
# sound ($3) played at a gain ($4): the best normalised correlation of the
# recording's next 25 ms with the sound's first, within 3 ms of the onset,
# and the gain that fits there, as "corr gain" a line. A step doubled on one
# frame is twice as loud; another row's sound does not correlate.
hit_matches() {  # hit_matches recording onsets sound gain
  local rate
  rate=$(soxi -r "$1")
  awk -v rate="$rate" -v onsets="$2" -v span="$match_s" -v slack="$match_lag_s" '
    FNR == 1 { file++ }
    file == 1 && $1 !~ /^;/ { r[nr++] = $2; next }
    file == 2 && $1 !~ /^;/ { x[nx++] = $2 }
    END {
      w = int(rate * span); if (w > nr) w = nr; lags = int(rate * slack)
      for (j = 0; j < w; j++) rr += r[j] * r[j]
      n = split(onsets, o, " ")
      for (k = 1; k <= n; k++) {
        at = int(o[k] * rate); best = -2; fit = 0
        for (l = -lags; l <= lags; l++) {
          s = at + l; if (s < 0 || s + w > nx) continue
          dot = 0; xx = 0
          for (j = 0; j < w; j++) { v = x[s + j]; dot += v * r[j]; xx += v * v }
          c = xx > 0 && rr > 0 ? dot / sqrt(xx * rr) : 0
          if (c > best) { best = c; fit = dot / rr }
        }
        printf "%.3f %.3f\n", best, fit
      }
    }' <(sox "$3" -t dat -r "$rate" - remix 1 2>/dev/null) <(sox "$1" -t dat - remix - 2>/dev/null)
}

# The wall-clock time of seconds of a recording, by its .times: one
# offset for the whole take, since a sink's clock (and JACK's dummy
# driver) keeps the system clock's pace. Each time there is a report's,
# late by the time the server took to make it, never early: the offset is
# that of the least late, but for the tenth of them least late of all (the
# reports of a stream just started, or an odd one, can be far off either
# way). The recorder gives each tenth of a second the least late report
# of the two seconds after it, so one report stands behind a run of equal
# times, up to twenty: a run counts once, or one odd report (a null sink's
# monitor once reported 23 ms early, as a stream moved back to its sink)
# would be the tenth, and every time of the recording that much early.
wall_of() {  # wall_of recording seconds...
  local rec=$1
  shift
  awk -v rate="$(soxi -r "$rec")" -v ts="$*" '
    { o = sprintf("%.6f", $2 - $1 / rate); if (n == 0 || o != last) t0[++n] = o + 0; last = o }
    END {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && t0[j - 1] > t0[j]; j--) { x = t0[j]; t0[j] = t0[j - 1]; t0[j - 1] = x }
      zero = t0[int((n - 1) / 10) + 1]
      k = split(ts, t, " ")
      for (i = 1; i <= k; i++) printf "%.6f\n", zero + t[i]
    }' "$rec.times"
}

# Gathers what a take is judged on into one file of facts, a line each:
#   O rec-seconds wall corr gain   an onset heard, and how its sound matches
#   T rec-seconds wall corr gain   a part of a hit (on a wall: see below)
#   G from to wall-from wall-to     a drop-out in the recording
#   L wall text                     a line of trouble the program said
#   S wall ms                       a stall of the machine (stall_excuses_ms
#                                   or longer), from when it began
#   W wall ms who tid thread        a thread of the program or the server
#                                   (who: program, server) that waited to run
#                                   that long (stall_excuses_ms or longer),
#                                   from when it began (runqueue_witness)
#   Z from to what                  a hold the test made (holds_made)
#   P frame wall                    a frame the program placed a sound on, and
#                                   when it said so
#   M wall ms                       a move the program said, and its shift
#   X from to                       a move the test made (moves_made)
#   A from to                       the server taken away by the test, to the
#                                   program's line that sound was back
#   H from to                       a hole in the recording (the server gone
#                                   or stopped: hole_facts)
#   F rec-seconds wall              the first sound after a hole
#   E name value                    what the take asked for
take_facts() {  # take_facts recording said-line stalls-file
  recording_facts "$1"
  said_facts "$2" "$3"
  held_holes "$1"
}
# The hole that each stop of the server the test made (holds_made) left
# in a PipeWire recording, and the first sound after it (hole_facts): the
# stopped graph ran the cycles it missed at once as it went on, and the
# recording has no sound of them on their time.
held_holes() {  # held_holes recording
  local from to what
  while read -r _ from to what; do
    [[ $what == server ]] && hole_facts "$1" "$from" "$to"
  done <<< "$holds_made"
  return 0
}
# The O and G lines of a recording. On a wall (`on_wall` set to the
# recording's number: several recordings of one take, each with a clock of
# its own), an onset's time in it is its wall-clock time from Run, its
# recording's number after it; a drop-out counts only a short one (a sound
# cut as it left a sink is none), and an onset at under half a step's gain
# is a part of a hit, no step of its own (a T line, as an O): a sound's
# tail, which starts abruptly on a sink a stream moved to (41 ms into a
# Rimshot it came at a seventh), or the few ms of its head left where it
# was cut.
on_wall=""
recording_facts() {  # recording_facts recording
  local rec=$1 on from to from_wall to_wall
  on=$(onsets "$rec" | awk '{ print $1 }' | tr '\n' ' ')
  paste -d ' ' <(tr ' ' '\n' <<< "$on" | grep .) <(wall_of "$rec" $on) <(hit_matches "$rec" "$on" "$hit_sound" "$hit_gain") |
    awk -v wall="$on_wall" -v run="$run_at" -v gain="$hit_gain" '
      !wall { print "O", $0; next }
      { printf "%s %.6f %s %s %s %s\n", ($4 >= gain / 2 ? "O" : "T"), $2 - run, $2, $3, $4, wall }'
  dropouts "$rec" | while read -r from to; do
    [[ -n "$on_wall" ]] && ! awk -v f="$from" -v t="$to" 'BEGIN { exit !(t - f < 0.5) }' && continue
    read -r from_wall to_wall < <(wall_of "$rec" "$from" "$to" | paste -sd ' ')
    if [[ -n "$on_wall" ]]; then
      awk -v f="$from_wall" -v t="$to_wall" -v run="$run_at" 'BEGIN { printf "G %.6f %.6f %s %s\n", f - run, t - run, f, t }'
    else
      echo "G $from $to $from_wall $to_wall"
    fi
  done
}
# The lines of a take that do not come of its recordings: the program's,
# the machine's stalls, what the take asked for.
said_facts() {  # said_facts said-line stalls-file
  trouble_since "$1" | sed 's/^/L /'
  # A move the program said, with how much later its stream is heard
  # (negative: sooner).
  tail -n +"$(($1 + 1))" "$app_log.stamped" 2>/dev/null |
    sed -nE -e 's/^([0-9.]+) .*moved this program.s stream to another output, where it is heard ([0-9.]+) ms later.*/M \1 \2/p' \
      -e 's/^([0-9.]+) .*moved this program.s stream to another output, where it is heard ([0-9.]+) ms sooner.*/M \1 -\2/p'
  awk -v m="$stall_excuses_ms" '$1 == "stall" && $3 >= m { print "S", $2, $3 }' "$2" 2>/dev/null
  [[ -n $witness_file ]] &&
    awk -v m="$stall_excuses_ms" '$1 == "wait" && $3 >= m { $1 = "W"; $4 = ""; print }' "$witness_file" 2>/dev/null | tr -s ' '
  printf '%s' "$holds_made"
  placed_since "$1" | sed 's/^/P /'
  printf '%s' "$moves_made"
  echo "E hit_s $(soxi -D "$hit_sound" 2>/dev/null || echo 0)"
  echo "E match_s $(awk -v s="$match_s" -v l="$match_lag_s" 'BEGIN { print s + l }')"
  echo "E run $run_at"
  echo "E stop $stop_at"
  echo "E run_sent $run_sent"
  echo "E stop_sent $stop_sent"
  echo "E step $step_s"
  echo "E lit $lit"
  echo "E lead $(lead_now_ms)"
  echo "E start $start_allow_ms"
  echo "E gain $hit_gain"
  echo "E grid $grid_ms"
  echo "E cross $cross_ms"
  echo "E mixer_rate $mixer_rate"
}
# How far off the lit steps' grid a step may be heard (ms): a recording's
# own frames tell to a tenth of that (every step of 258 right takes within
# 0.32 ms); wall-clock times of several recordings agree to a few ms.
grid_ms=1
# How far two recordings' clocks may differ (ms), where a take has several
# (two sinks' differed by -11.5 to 0.9 ms in 45 takes of the move tests).
cross_ms=0
# The moves of the stream the test made in a take, "X from to" a line (the
# wall clock's seconds, from the ask to the server's answer): a hit that
# sounded across one is cut, its head on one sink and its tail on the other.
moves_made=""
# The holds the test made in a take, "Z from to what" a line (the wall
# clock's seconds from when it held to when it let go; what: `server`, the
# sound server stopped, or `audio`, the program's audio thread alone): the
# program is to say the hold while it lasts, drop the steps due in it, and
# keep the Run's grid after it.
holds_made=""

# The facts of a take recorded on several recordings at once (the monitors
# of several sinks), each with a clock of its own, on one wall clock: a step
# recorded on two of them within twice what their clocks may differ
# (`cross_ms`) counts once, an N line saying how many did.
wall_facts() {  # wall_facts said-line stalls-file recording...
  local said=$1 stalls=$2 k=0 rec
  shift 2
  for rec in "$@"; do
    k=$((k + 1))
    on_wall=$k recording_facts "$rec"
  done | sort -k 2 -n | awk -v cross="$cross_ms" '
    $1 == "O" && n && $2 - last < 2 * cross / 1000 { both++; next }
    $1 == "O" { last = $2; n++ }
    { print }
    END { if (both) print "N", both }'
  said_facts "$said" "$stalls"
}

# Judges one take whole, on what a user hears against what the test asked
# for, from its facts (take_facts), by the take judge (tests/judge, where
# its rules are): prints a verdict, right, stalled (taken again) or wrong,
# then what it rests on, in one line.
take_judge="${TAKE_JUDGE:-$build/tests/take_judge}"
judge_take() { "$take_judge" "$1"; }  # judge_take facts-file

# How late the machine woke a thread during a take (stall_probe), each
# stall of 10 ms or more with its wall-clock time, kept beside the take's
# recording (.stalls). A stall this long (ms) is one the machine shows but
# once in half a minute when quiet, and the program's sound ran dry in the
# sanitizer build with no stall of 20 ms near: at that moment it is a
# cause shown.
stall_excuses_ms=10
# How long after the stall that caused it a line of trouble may come: the
# output watcher looks, and the server reports, that much later (the take
# judge holds each line to its stall by as much).
line_lag_s=0.6
stall_probe="${STALL_PROBE:-$build/tests/stall_probe}"
stall_start() {
  stall_file=$(mktemp)
  "$stall_probe" --list=10 > "$stall_file" &
  stall_pid=$!
}
# Leaves the probe's lines in `stall_file`. Not in a command substitution:
# the probe is this shell's child, and only this shell can wait for it.
stall_stop() {
  kill -TERM "$stall_pid" 2>/dev/null
  wait "$stall_pid" 2>/dev/null
}

# The witnesses of a hold that the probe cannot see: how long the machine
# kept the program's own threads and the sound server's (those of the test's
# server alone) waiting to run (runqueue_witness), each wait of
# `stall_excuses_ms` or more with its wall-clock time, kept beside the
# take's recording (.witness). A thread held up by the program itself (a
# lock, a blocking call) or stopped shows in no witness: trouble that only
# such a hold explains is the program's.
runqueue_witness="${RUNQUEUE_WITNESS:-$build/tests/runqueue_witness}"
witness_file=""
# The runtime folders of the sound server in use: that of PipeWire's socket
# (PIPEWIRE_RUNTIME_DIR), and that of the pulse server's socket
# (PULSE_SERVER: PulseAudio started with its socket in the folder, or at
# pulse/native within it, where pipewire-pulse and PulseAudio put theirs),
# each only where its socket is there.
server_dirs() {
  local socket=${PULSE_SERVER#unix:}
  [[ -n ${PIPEWIRE_RUNTIME_DIR:-} && -S $PIPEWIRE_RUNTIME_DIR/pipewire-0 ]] && echo "$PIPEWIRE_RUNTIME_DIR"
  [[ -n ${PULSE_SERVER:-} && -S $socket ]] || return 0
  if [[ $socket == */pulse/native ]]; then dirname "$(dirname "$socket")"; else dirname "$socket"; fi
}
witness_start() {
  local args=() dir
  witness_file=$(mktemp)
  [[ -n $app_pid ]] && args+=(--program="$app_pid")
  for dir in $(server_dirs); do args+=(--server-dir="$dir"); done
  "$runqueue_witness" --from="$stall_excuses_ms" "${args[@]}" > "$witness_file" 2>&1 &
  witness_pid=$!
}
witness_stop() {
  kill -TERM "$witness_pid" 2>/dev/null
  wait "$witness_pid" 2>/dev/null
}

# The one retake policy of the end-to-end tests. A take is recorded with
# `recorder` (record_take unless named) while `scenario` plays it, judged
# whole by `judge` (judge_take unless named) against what the test asked
# for, and taken again only for a cause shown at that moment: a stall of
# the machine under everything amiss in it, or a recorder that did not
# record (the harness's fault, said so); up to `tries` takes. `again`, if
# named, makes a retake the same scenario (a fresh start of the program for
# a first Run after start-up). Each take's facts are kept beside its
# recording.
# A script names one of its takes `retake_drill` to have the retake itself
# tried in every run: that take's first recorder is killed once the
# scenario played, before it could write, as a recorder that fails; the
# take must then be taken again for the harness, afresh, and be right.
judged_takes() {  # judged_takes name tries scenario [recorder] [again] [judge]
  local name=$1 tries=$2 scenario=$3 record=${4:-record_take} again=${5:-} judge=${6:-judge_recording}
  local take rec said verdict drilled
  for take in $(seq "$tries"); do
    drilled=""
    [[ $take == 1 && $name == "${retake_drill:-}" ]] && drilled=1
    [[ $take -gt 1 && -n "$again" ]] && { "$again" || { fail "$name: the take could be set up again"; return 1; }; }
    rec="$artefacts/$name-take$take.wav"
    # The machine is watched from before the take's first line, as long
    # before as a line may follow its stall: a line said while nothing
    # watched would otherwise be blamed on no stall, seen or not. Lines
    # said before it tell of what came before the take.
    stall_start
    witness_start
    sleep "$line_lag_s"
    said=$(said_lines)
    run_at=""
    stop_at=""
    run_sent=""
    stop_sent=""
    if ! "$record" "$rec"; then
      stall_stop
      witness_stop
      rm -f "$stall_file" "$witness_file"
      take_stop
      verdict="harness: a recorder did not record ($(cat "$rec"*.log 2>/dev/null | tail -n 3 | tr '\n' ' '))"
    else
      "$scenario"
      [[ -n $drilled ]] && kill -KILL "${take_pids[@]}" 2>/dev/null
      stall_stop
      witness_stop
      take_stop
      verdict=$("$judge" "$rec" "$said" "$stall_file")
      mv "$stall_file" "$rec.stalls" 2>/dev/null
      mv "$witness_file" "$rec.witness" 2>/dev/null
    fi
    echo "$name, take $take: $verdict"
    if [[ -n $drilled && $verdict != harness:* ]]; then
      fail "$name: the drilled take, its recorder killed, was taken again for the harness"
      return 1
    fi
    case $verdict in
      right:*) pass "$name: every lit step heard once, from step 1, one step apart, the row's sound at its level"; return 0 ;;
      wrong:*) fail "$name: take $take ($rec)"; return 1 ;;
    esac
  done
  fail "$name: each of $tries takes had to be taken again, the last for: ${verdict#*: }"
  return 1
}
# A take recorded on one sink (or JACK's ports), judged by judge_take; its
# facts are kept beside the recording.
judge_recording() {  # judge_recording recording said-line stalls-file
  local missing
  missing=$(not_recorded "$1")
  [[ -n "$missing" ]] && { echo "$missing"; return; }
  take_facts "$1" "$2" "$3" > "$1.facts"
  judge_take "$1.facts"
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

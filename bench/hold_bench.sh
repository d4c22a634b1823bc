#!/usr/bin/env bash
# What a hold does to a Run: `bash bench/hold_bench.sh [--tries N]
# [--servers "pulse pipewire"] [--cases "..."] [--measure KEPT]`, run by
# hand. A hold is the sound server, or the program's audio thread alone,
# taking nothing for longer than the output's lead: here the test's own
# server stopped whole (SIGSTOP, then SIGCONT) or the program's audio thread
# held alone (ptrace), by tests/e2e/hold_tool, which says the hold it
# really made.
#
# On PulseAudio, then on PipeWire through the program's own output (each
# server started here with its null sink qvnull, as the test command starts
# them, one after the other; an X server and openbox of its own unless
# DISPLAY is set), for each case and each try (10 by default) it starts the
# program afresh (QV418 names the binary, build/qv418 by default, so that a
# build of older code can be measured; QV_BUILD the build whose tools and
# sounds it uses), lights Rimshot steps 1 and 5 by key, as the editing test
# does (150 ms a step: a hit at 0.15 and 0.75 s of each 2.4 s bar), records
# the sink's monitor as the recording tests record a take (take_recorder;
# on PipeWire by PipeWire's own stream), and presses Run for 5.3 s. The
# cases, "what-ms-when":
#   server-300-run ... server-720-run   the server held 300, 600 or 720 ms
#                                       from 135 ms before Run
#   audio-300-run ...  audio-720-run    the program's audio thread, the same
#   server-300-bar2 ... audio-720-bar2  the same holds from 2.265 s after
#                                       Run: as far before the second bar's
#                                       step 1 as the first's were before
#                                       step 1
# Each take is measured against what it asked for, not against the
# program's word: each lit step's time is Run's press (stamped before the
# click that acts) + its step time + the lead the program said at its start
# (`steps placed N ms ahead`), and the onsets heard (lib.sh's take_facts:
# onsets, their wall-clock times and gains) are matched to the lit steps in
# order, each step heard once at most, a hit at twice a step's gain being
# two steps heard as one. Per take: the first lit step due after the hold
# began (step 1 where the hold was around Run), how late it was heard, the
# latest of any step, the steps heard as one (merged, or within 30 ms of
# each other), those not heard, onsets that are no lit step, and the
# program's lines with their times from the hold's start and from its
# release. Per case, a row of the table: the first step's lateness range,
# the latest of any step, the last step of the Run (whether the beat moved
# for good), merged and missing counts, and when the first line after the
# hold's start came. QV_KEEP=folder keeps the recordings, facts and
# logs (a temporary folder is removed otherwise); `--measure folder`
# measures the takes kept there again, recording none.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
export LC_ALL=C
tries=10
servers="pulse pipewire"
measure_dir=""
cases=""
for what in server audio; do for when in run bar2; do for ms in 300 600 720; do
  cases+="$what-$ms-$when "
done; done; done
while (($#)); do
  case $1 in
    --tries) tries=$2; shift 2 ;;
    --servers) servers=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --measure) measure_dir=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: bash bench/hold_bench.sh [--tries N] [--servers \"pulse pipewire\"] [--cases \"server-600-run ...\"] [--measure KEPT]"; exit 2 ;;
  esac
done
export QV_BUILD=$(realpath -m "${QV_BUILD:-build}")
exe=$(realpath -m "${QV418:-$QV_BUILD/qv418}")
[[ -n $measure_dir || -x $exe ]] || { echo "no program at $exe: build it first (cmake --build build)"; exit 1; }
for tool in take_recorder stall_probe hold_tool; do
  [[ -x $QV_BUILD/tests/$tool ]] || { echo "no $tool in $QV_BUILD/tests: cmake --build ${QV_BUILD#$PWD/} --target $tool"; exit 1; }
done
for tool in pactl sox soxi aubioonset xdotool Xvfb openbox; do
  command -v "$tool" > /dev/null || { echo "this bench needs $tool"; exit 1; }
done
work=$(realpath -m "${QV_KEEP:-$(mktemp -d /tmp/qv418-hold.XXXXXX)}")
mkdir -p "$work" || exit 1
export QV418=$exe QV_ARTEFACTS=$work
unset WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_QPA_PLATFORM PIPEWIRE_REMOTE
source tests/e2e/lib.sh
source tests/e2e/hold_lib.sh
source tools/sound_servers.sh

pids=() # the servers' processes (tools/sound_servers.sh)
pulse_runtime=""
stop_servers() {
  stop_sound_servers "$pulse_runtime"
  pulse_runtime=""
}
bench_clean_up() {
  hold_clean_up
  clean_up
  stop_servers
  [[ -z ${QV_KEEP:-} ]] && rm -rf "$work"
}
trap bench_clean_up EXIT
if [[ -z $measure_dir && -z ${DISPLAY:-} ]]; then own_display || exit 1; fi

lit="1 5"
run_s=5.3
before_run_s=0.135
bar2_s=2.265

# The program started afresh, steps 1 and 5 of the Rimshot row lit by key;
# `said_lead` the lead its start line says (ms).
start_lit() {
  stop_app
  start_app || return 1
  main=$(wait_window "Kelbrint QV418") || return 1
  focus "$main"
  wait_for 10 main_ready "$main"
  xdotool key --clearmodifiers comma 1 5
  wait_for 5 lamp_lit 5 || return 1
  wait_for 10 grep -q "steps placed" "$app_log" || return 1
  said_lead=$(grep -oE "steps placed [0-9]+ ms ahead" "$app_log" | head -n 1 | awk '{ print $3 }')
}

# One take of a case: a Run of run_s, the hold made as the case says.
take_case() {  # take_case what ms when
  if [[ $3 == run ]]; then
    run_held "$1" "$2" "-$before_run_s" "$run_s"
  else
    run_held "$1" "$2" "$bar2_s" "$run_s"
  fi
  hold_end > /dev/null
}

# The figures of a take, from its facts (take_facts), the hold it made
# (its Z line) and the program's lead at start (s): one line,
#   first LATE|missing latest LATE merged N missing N extra N steps K/N last LATE|missing
# then a line for each lit step due, "step B.S due WALL heard WALL late MS"
# or "... missing". Onsets within 30 ms of the first of them are one
# hit; it is two steps heard as one where a later onset in it is a whole
# hit (its correlation with the row's sound 0.9 or more, or its gain half a
# hit's: a faint onset before it is the head of another hit that it
# overlaps), or one is at 1.5 times a hit's gain (two begun together). A
# hit with no whole onset is a part of one (a tail risen again after a
# drop-out), no step.
# The onsets are matched to the steps in order, at the least cost: a step
# matched costs its lateness (heard from 50 ms early to the hold and 300 ms
# late at most), a step missed or an onset left over 0.6 s each, so that a
# step heard late is matched to its own late hit, and one dropped is not
# matched to the next step's hit.
figures() {  # figures facts hold-from hold-to lead-s
  awk -v from="$2" -v to="$3" -v lead="$4" '
    $1 == "E" && $2 == "run" { run = $3 }
    $1 == "E" && $2 == "stop" { stop = $3 }
    $1 == "E" && $2 == "step" { step = $3 }
    $1 == "E" && $2 == "gain" { gain = $3 }
    $1 == "E" && $2 == "lit" { nlit = NF - 2; for (i = 3; i <= NF; i++) lits[i - 2] = $i }
    $1 == "O" { ow[++m] = $3; oc[m] = $4; og[m] = $5 }
    function cost(i, j) { late = h[j] - e[i]; return late < -0.05 || late > win ? big : (late < 0 ? -late : late) }
    function better(ni, nj, c, how) { if (c < d[ni, nj]) { d[ni, nj] = c; via[ni, nj] = how } }
    END {
      big = 1e9; miss = 0.6; win = to - from + 0.3
      for (j = 1; j <= m; j++) {
        whole = og[j] >= gain / 2 || oc[j] >= 0.9
        if (k && ow[j] - at[k] < 0.03) {
          if (whole) { c[k] = 2; isHit[k] = 1 }
        } else {
          at[++k] = ow[j]; c[k] = 1; isHit[k] = whole
        }
        if (og[j] >= 1.5 * gain) c[k] = 2
      }
      m = 0
      for (j = 1; j <= k; j++) if (isHit[j]) { h[++m] = at[j]; c[m] = c[j] }
      n = 0
      for (b = 0; ; b++) {
        done = 0
        for (i = 1; i <= nlit; i++) {
          fire = run + (16 * b + lits[i]) * step
          if (fire >= stop) { done = 1; break }
          e[++n] = fire + lead; name[n] = (b + 1) "." lits[i]
        }
        if (done) break
      }
      for (i = 0; i <= n; i++) for (j = 0; j <= m; j++) d[i, j] = big
      d[0, 0] = 0
      for (i = 0; i <= n; i++) for (j = 0; j <= m; j++) {
        if (d[i, j] >= big) continue
        if (i < n) better(i + 1, j, d[i, j] + miss, "miss")
        if (j < m) better(i, j + 1, d[i, j] + miss, "extra")
        if (i < n && j < m) better(i + 1, j + 1, d[i, j] + cost(i + 1, j + 1) + (c[j + 1] == 2 ? miss : 0), "one")
        if (i + 1 < n && j < m) better(i + 2, j + 1, d[i, j] + cost(i + 1, j + 1) + cost(i + 2, j + 1) + (c[j + 1] == 1 ? miss : 0), "two")
      }
      i = n; j = m; extra = 0
      while (i > 0 || j > 0) {
        how = via[i, j]
        if (how == "miss") { heard[i] = ""; i-- }
        else if (how == "extra") { extra++; j-- }
        else if (how == "one") { heard[i] = h[j]; i--; j-- }
        else { heard[i] = h[j]; heard[i - 1] = h[j]; i -= 2; j-- }
      }
      first = ""; latest = ""; merged = 0; missing = 0; got = 0
      for (i = 1; i <= n; i++) {
        if (heard[i] == "") { missing++; line[i] = sprintf("step %s due %.3f missing", name[i], e[i]) }
        else {
          got++
          late = (heard[i] - e[i]) * 1000
          if (latest == "" || late > latest) latest = late
          line[i] = sprintf("step %s due %.3f heard %.3f late %.1f", name[i], e[i], heard[i], late)
          if (i > 1 && heard[i - 1] != "" && heard[i] - heard[i - 1] < 0.03) merged++
        }
        if (first == "" && e[i] >= from) first = heard[i] == "" ? "missing" : sprintf("%.1f", (heard[i] - e[i]) * 1000)
      }
      last = heard[n] == "" ? "missing" : sprintf("%.1f", (heard[n] - e[n]) * 1000)
      printf "first %s latest %s merged %d missing %d extra %d steps %d/%d last %s\n", first == "" ? "-" : first,
        latest == "" ? "-" : sprintf("%.1f", latest), merged, missing, extra, got, n, n ? last : "-"
      for (i = 1; i <= n; i++) print "  " line[i]
    }' "$1"
}

# The program's lines of a take (but where it placed each sound), each with
# its time from the hold's start and from its release (ms).
lines_about() {  # lines_about stamped-lines hold-from hold-to
  grep -v " placed sound" "$1" |
    awk -v from="$2" -v to="$3" '{ t = $1; $1 = ""; printf "  %+8.1f ms from the hold, %+8.1f from its release:%s\n", (t - from) * 1000, (t - to) * 1000, $0 }'
}

# One take of a case recorded, and kept: its facts (with the hold it made,
# a Z line), its stalls, the program's lines (REC.said, stamped) and its
# lead at start (REC.lead, ms). Where no take was made, `why` says why.
record_case() {  # record_case recording what ms when
  local rec=$1 said
  why=""
  start_lit || { why="the program did not start with its steps lit"; return 1; }
  hold_reset
  stall_start
  said=$(said_lines)
  if ! "$recorder" "$rec"; then
    stall_stop
    take_stop
    why="the recorder did not record ($(tail -n 2 "$rec.log" 2> /dev/null | tr '\n' ' '))"
    return 1
  fi
  take_case "$2" "$3" "$4"
  stall_stop
  take_stop
  stop_app
  [[ -z $hold_failed ]] || { why=$hold_failed; return 1; }
  take_facts "$rec" "$said" "$stall_file" > "$rec.facts"
  mv "$stall_file" "$rec.stalls"
  tail -n +"$((said + 1))" "$app_log.stamped" > "$rec.said"
  echo "$said_lead" > "$rec.lead"
}

# A kept take measured: its figures and the program's lines, and its row
# for the case's (rows).
measure_take() {  # measure_take recording label
  local rec=$1 from to run sent lead fig first_line
  read -r _ from to _ < <(grep -m 1 "^Z " "$rec.facts")
  run=$(awk '$1 == "E" && $2 == "run" { print $3 }' "$rec.facts")
  sent=$(awk '$1 == "E" && $2 == "run_sent" { print $3 }' "$rec.facts")
  lead=$(cat "$rec.lead")
  fig=$(figures "$rec.facts" "$from" "$to" "$(awk -v l="$lead" 'BEGIN { print l / 1000 }')")
  first_line=$(lines_about "$rec.said" "$from" "$to" | awk '$1 + 0 >= -50' | grep -vE "audio thread:|playing through" |
    head -n 1 | awk '{ printf "%.0f", $1 }')
  echo "$2: held $(awk -v f="$from" -v t="$to" 'BEGIN { printf "%.1f", (t - f) * 1000 }') ms," \
    "Run $(awk -v f="$from" -v r="$run" 'BEGIN { printf "%+.1f", (r - f) * 1000 }') ms from the hold's start" \
    "(sent in $(awk -v a="$run" -v b="$sent" 'BEGIN { printf "%.1f", (b - a) * 1000 }') ms), lead $lead ms," \
    "longest stall $(awk '$1 == "stall" { if ($3 > s) s = $3 } END { printf "%.1f", s }' "$rec.stalls") ms"
  echo "  $(head -n 1 <<< "$fig")"
  sed -n '2,$p' <<< "$fig"
  lines_about "$rec.said" "$from" "$to"
  rows+="$(head -n 1 <<< "$fig") line ${first_line:--}"$'\n'
}

case_rows=""
# The figures of every take of a case, then its row of the table; the takes
# recorded first, but with --measure, where they were kept.
bench_case() {  # bench_case server case
  local what ms when try rec rows=""
  IFS=- read -r what ms when <<< "$2"
  for try in $(seq "$tries"); do
    rec="$work/$1-$2-$try.wav"
    if [[ -n $measure_dir ]]; then
      rec="$measure_dir/$1-$2-$try.wav"
      [[ -s $rec.facts && -e $rec.lead ]] || continue
    elif ! record_case "$rec" "$what" "$ms" "$when"; then
      echo "$1 $2 try $try: $why"
      continue
    fi
    measure_take "$rec" "$1 $2 try $try"
  done
  # The case's row: the first step's lateness range (and how often it was
  # missing), the latest of any step, the last step's lateness range,
  # merged and missing in all, and when the first line after the hold's
  # start came.
  case_rows+=$(awk -v name="$2" '
    NF == 0 { next }
    { n++
      if ($2 == "missing") firstMissing++; else if ($2 != "-") { f = $2 + 0; if (fmin == "" || f < fmin) fmin = f; if (fmax == "" || f > fmax) fmax = f }
      if ($4 != "-" && (worst == "" || $4 + 0 > worst)) worst = $4 + 0
      merged += $6; mergedTakes += $6 > 0; missing += $8
      if ($14 != "-" && $14 != "missing") { x = $14 + 0; if (amin == "" || x < amin) amin = x; if (amax == "" || x > amax) amax = x }
      if ($16 != "-") { l = $16 + 0; if (lmin == "" || l < lmin) lmin = l; if (lmax == "" || l > lmax) lmax = l }
      else noLine++ }
    END {
      if (!n) { printf "| %s | 0 | | | | | | |\n", name; exit }
      first = fmin == "" ? "" : sprintf("%.0f to %.0f", fmin, fmax)
      if (firstMissing) first = first (first == "" ? "" : ", ") "missing in " firstMissing
      line = lmin == "" ? "none" : sprintf("%.0f to %.0f", lmin, lmax)
      if (noLine && lmin != "") line = line ", none in " noLine
      printf "| %s | %d | %s | %s | %s | %d in %d takes | %d | %s |\n", name, n, first, worst == "" ? "-" : sprintf("%.0f", worst),
        amin == "" ? "-" : sprintf("%.0f to %.0f", amin, amax), merged, mergedTakes, missing, line
    }' <<< "$rows")$'\n'
}

bench_on() {  # bench_on pulse|pipewire
  local dir="$work/$1" c
  mkdir -p "$dir"
  if [[ -n $measure_dir ]]; then
    exe="the takes kept in $measure_dir"
  elif [[ $1 == pulse ]]; then
    start_pulseaudio "$dir/runtime" "$dir" || return 1
    pulse_runtime="$dir/runtime"
    export XDG_RUNTIME_DIR="$dir/runtime" PULSE_SERVER="unix:$dir/runtime/pulse.sock"
    unset PIPEWIRE_RUNTIME_DIR
    recorder=record_take
  else
    start_pipewire "$dir/runtime" "$dir" || return 1
    export XDG_RUNTIME_DIR="$dir/runtime" PIPEWIRE_RUNTIME_DIR="$dir/runtime" PULSE_SERVER="unix:$dir/runtime/pulse/native"
    recorder=record_take_pipewire
  fi
  echo "== $1: $exe, $tries tries a case"
  case_rows=""
  for c in $cases; do bench_case "$1" "$c"; done
  stop_servers
  echo
  echo "$1: $exe, lit steps 1 and 5 at $step_s s a step, ms late against Run's press + the step + the lead said at start"
  echo "| case | takes | first step due after the hold's start, late (ms) | latest step (ms) | last step (ms) | merged | missing | first line from the hold's start (ms) |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s' "$case_rows"
  echo
}

for server in $servers; do bench_on "$server"; done

#!/usr/bin/env bash
# bench/hydrogen_beside.sh SECONDS: Hydrogen, another drum machine, installed
# only to compare how a second sequencer's stream fares on the same pulse
# server, plays beside whatever else runs there: one pattern of 16 sixteenths,
# every step lit on its default kit's rim shot, at 50 BPM (a step every
# 300 ms), looping, through its PulseAudio driver, for SECONDS; then it is
# stopped and quits. The caller sets PULSE_SERVER and DISPLAY (an X server
# with a window manager). Once it plays, one line says which stream is its:
#   hydrogen plays: sink-input <index>, buffer <what the server shows of it>
# so that a bench can record that stream alone (parec --monitor-stream).
# Hydrogen runs in a home folder made here, so the user's own settings and
# songs are never read or written. Exits with 3 when Hydrogen is not
# installed (Debian's package hydrogen); it never installs it.
set -euo pipefail
seconds=${1:-}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: bench/hydrogen_beside.sh SECONDS" >&2; exit 1; }
command -v hydrogen > /dev/null || { echo "hydrogen is not installed (Debian's package hydrogen)" >&2; exit 3; }
for tool in pactl parec xdotool wmctrl; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: bash tools/setup.sh --test installs it" >&2; exit 1; }
done
[[ -n ${PULSE_SERVER:-} && -n ${DISPLAY:-} ]] || { echo "set PULSE_SERVER and DISPLAY" >&2; exit 1; }

work=$(mktemp -d /tmp/qv418-hydrogen.XXXXXX)
hydrogen_pid=
window=
sleep_pid=

# Hydrogen is closed as a user closes it, through the window manager, so
# that it stops its driver and leaves the server on its own; a signal is the
# last resort.
stop_hydrogen() {
  [[ -n $hydrogen_pid ]] && kill -0 "$hydrogen_pid" 2> /dev/null || return 0
  main_window && wmctrl -i -c "$window" 2> /dev/null || true
  ended_within 10 && return 0
  echo "Hydrogen did not quit when its window was closed; ending it" >&2
  kill "$hydrogen_pid" 2> /dev/null || true
  ended_within 5 || kill -KILL "$hydrogen_pid" 2> /dev/null || true
  wait "$hydrogen_pid" 2> /dev/null || true
  return 1
}
ended_within() {
  local _
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$hydrogen_pid" 2> /dev/null || { wait "$hydrogen_pid" 2> /dev/null || true; return 0; }
    sleep 0.1
  done
  return 1
}
cleanup() {
  [[ -z $sleep_pid ]] || kill "$sleep_pid" 2> /dev/null || true
  stop_hydrogen || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failed() {
  echo "hydrogen_beside: $1; Hydrogen's last words:" >&2
  grep -Ev 'check_permissions|Filesystem::|Drumkit::save|Legacy::|Instrument(List)?::load_from' "$work/hydrogen.log" | tail -n 15 | sed 's/^/  | /' >&2
  exit 1
}

# Only what differs from Hydrogen's defaults: its PulseAudio driver; no
# warning dialog for a development version, no MIDI input, no autosave, and
# no last song brought back.
mkdir -p "$work/home/.hydrogen"
cat > "$work/home/.hydrogen/hydrogen.conf" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<hydrogen_preferences>
 <restoreLastSong>false</restoreLastSong>
 <showDevelWarning>false</showDevelWarning>
 <audio_engine>
  <audio_driver>PulseAudio</audio_driver>
  <midi_driver>
   <driverName>None</driverName>
  </midi_driver>
 </audio_engine>
 <gui>
  <autosavesPerHour>0</autosavesPerHour>
 </gui>
</hydrogen_preferences>
EOF

# A pattern is 192 ticks to the bar of 4/4, a sixteenth 12. In pattern mode
# Hydrogen loops the selected pattern; no humanizing or swing, so every step
# lands on its grid.
song="$work/steps.h2song"
{
  cat << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<song>
 <version>1.2.0</version>
 <bpm>50</bpm>
 <volume>0.5</volume>
 <name>every step lit</name>
 <mode>pattern</mode>
 <loopEnabled>true</loopEnabled>
 <humanize_time>0</humanize_time>
 <humanize_velocity>0</humanize_velocity>
 <swing_factor>0</swing_factor>
 <componentList>
  <drumkitComponent><id>0</id><name>Main</name><volume>1</volume></drumkitComponent>
 </componentList>
 <instrumentList>
  <instrument>
   <id>0</id>
   <name>Snare Rimshot</name>
   <drumkit>GMRockKit</drumkit>
   <drumkitLookup>2</drumkitLookup>
   <volume>1</volume>
   <pan>0</pan>
   <gain>1</gain>
   <muteGroup>-1</muteGroup>
   <instrumentComponent>
    <component_id>0</component_id>
    <gain>1</gain>
    <layer><filename>SnareRimshot-Hard.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
   </instrumentComponent>
  </instrument>
 </instrumentList>
 <patternList>
  <pattern>
   <name>steps</name>
   <size>192</size>
   <denominator>4</denominator>
   <noteList>
EOF
  for tick in $(seq 0 12 180); do
    echo "    <note><position>$tick</position><velocity>0.8</velocity><pan>0</pan><pitch>0</pitch><probability>1</probability><key>C0</key><length>-1</length><instrument>0</instrument></note>"
  done
  cat << 'EOF'
   </noteList>
  </pattern>
 </patternList>
 <virtualPatternList/>
 <patternSequence><group><patternID>steps</patternID></group></patternSequence>
</song>
EOF
} > "$song"

# --child: Hydrogen otherwise forks itself under a crash reporter, and the
# process holding the stream and the window would not be the one started
# here.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" \
  hydrogen --nosplash --child --song "$song" > "$work/hydrogen.log" 2>&1 &
hydrogen_pid=$!

# Runs a check until it holds, for up to N s, while Hydrogen runs.
within() {
  local n=$1 _
  shift
  for _ in $(seq $((n * 10))); do
    "$@" && return 0
    kill -0 "$hydrogen_pid" 2> /dev/null || failed "Hydrogen ended"
    sleep 0.1
  done
  return 1
}
# Hydrogen's main window, once shown (it replaces a first one of the same name
# while it starts).
main_window() {
  window=$(xdotool search --all --onlyvisible --pid "$hydrogen_pid" --name 'steps\.h2song' 2> /dev/null | head -n 1) &&
    [[ -n $window ]]
}
# The stream whose client is this Hydrogen, as `pactl list sink-inputs` shows
# it: "index|sample spec|buffer latency|sink latency|tlength|minreq|node.latency"
# (a field the server does not show is empty).
hydrogen_stream() {
  stream=$(pactl list sink-inputs 2> /dev/null | awk -v pid="$hydrogen_pid" '
    function done() { if (owner == pid) print index_ "|" buffer "|" sink "|" tlength "|" minreq "|" node; owner = "" }
    /^Sink Input #/ { done(); index_ = substr($3, 2); buffer = sink = tlength = minreq = node = "" }
    /Buffer Latency:/ { buffer = $3 }
    /Sink Latency:/ { sink = $3 }
    { value = $3; gsub(/"/, "", value) }
    $1 == "application.process.id" { owner = value }
    $1 == "pulse.attr.tlength" { tlength = value }
    $1 == "pulse.attr.minreq" { minreq = value }
    $1 == "node.latency" { node = value }
    END { done() }') && [[ -n $stream ]] || return 1
  # Its format, channels and rate: the short listing's last three columns.
  local index=${stream%%|*} format
  format=$(pactl list short sink-inputs 2> /dev/null | awk -v i="$index" '$1 == i { print $(NF - 2), $(NF - 1), $NF }')
  stream="$index|$format|${stream#*|}"
}
# Whether the stream carries sound: 1.5 s of it holds five hits when it plays.
# Hydrogen's stream stays open, writing silence, while its transport stands,
# so the key can only be judged by what the stream carries.
sounds() {
  timeout 1.5 parec --monitor-stream="${stream%%|*}" --latency-msec=250 --raw --format=s16le \
    --rate=44100 --channels=2 > "$work/check.raw" 2> /dev/null || true
  [[ $(tr -d '\0' < "$work/check.raw" | head -c 1 | wc -c) -gt 0 ]]
}

within 30 hydrogen_stream || failed "Hydrogen opened no stream on $PULSE_SERVER"
within 10 main_window || failed "no window of Hydrogen's came up"
# Space is Hydrogen's transport key; sent to its window (not typed into the
# focused one), it leaves the focus with whatever the caller drives. A key
# sent while Hydrogen still settles may be lost, hence another try.
playing=
for _ in 1 2 3; do
  main_window && xdotool key --window "$window" space 2> /dev/null || true
  if sounds; then
    playing=yes
    break
  fi
done
[[ -n $playing ]] || failed "Hydrogen does not play after its transport key"

hydrogen_stream || failed "Hydrogen's stream went away"
IFS='|' read -r index spec buffer_us sink_us tlength minreq node_latency <<< "$stream"
# The buffer as the server shows it: PipeWire's pulse server gives the
# attributes it granted, PulseAudio only the latencies.
if [[ -n $tlength ]]; then
  frame_bytes=$(awk -v s="$spec" 'BEGIN { split(s, f, " "); print (f[1] ~ /32|float/ ? 4 : f[1] ~ /24/ ? 3 : 2) * f[2] + 0 }')
  rate=$(awk -v s="$spec" 'BEGIN { split(s, f, " "); print f[3] + 0 }')
  ms() { awk -v b="$1" -v fb="$frame_bytes" -v r="$rate" 'BEGIN { printf "%.1f", b / fb / r * 1000 }'; }
  buffer="tlength $tlength B ($(ms "$tlength") ms), minreq $minreq B ($(ms "$minreq") ms), node.latency $node_latency"
else
  buffer="$buffer_us usec of buffer latency (tlength and minreq not shown), sink latency $sink_us usec"
fi
echo "hydrogen plays: sink-input $index, buffer $buffer; $spec"

# Waited on in the background so that a signal ends the wait at once.
sleep "$seconds" &
sleep_pid=$!
wait "$sleep_pid"
sleep_pid=
main_window && xdotool key --window "$window" space 2> /dev/null || true
stop_hydrogen

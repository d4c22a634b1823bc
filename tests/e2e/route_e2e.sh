#!/usr/bin/env bash
# Where the program's sound goes when a headset drops out and comes back, as
# the server routes every program's: a second null sink, qvhead, the
# default output, unloaded while a Run plays (the server moves the stream to
# qvnull), and loaded again as the default one (as a headset that reconnects
# is, by module-switch-on-connect or WirePlumber) once the program has given
# its stream up after its minute of quiet. The Run given then plays on the
# headset, where a pacat started beside it plays too, and stays there. On
# PulseAudio the server remembers each program's output as a desktop's does
# (module-stream-restore). Only where each stream plays is checked, not
# what it sounds like. With QV_ON_PIPEWIRE, the same on PipeWire
# (WirePlumber remembers outputs there).
source "$(dirname "$0")/lib.sh"
name=route-e2e
on_pipewire_if_asked && name=route-e2e-pipewire

restore=""
headset=""
pacat_pid=""
load_headset() { headset=$(pactl load-module module-null-sink sink_name=qvhead); }
unload_headset() { [[ -n "$headset" ]] && pactl unload-module "$headset" 2>/dev/null; headset=""; }
undo() {
  [[ -n "$pacat_pid" ]] && kill "$pacat_pid" 2>/dev/null && wait "$pacat_pid" 2>/dev/null
  unload_headset
  [[ -n "$restore" ]] && pactl unload-module "$restore" 2>/dev/null
  pactl set-default-sink qvnull 2>/dev/null
}
trap 'undo; clean_up' EXIT
[[ -z "${QV_ON_PIPEWIRE:-}" ]] && restore=$(pactl load-module module-stream-restore)
load_headset
headset_there() { pactl list short sinks 2>/dev/null | awk '{ print $2 }' | grep -qx qvhead; }
check "a headset, qvhead" wait_for 5 headset_there
pactl set-default-sink qvhead

# The sink the stream of process $1 plays on (empty: it has none).
sink_of() {
  local sink
  sink=$(pactl list sink-inputs 2>/dev/null | awk -v pid="application.process.id = \"$1\"" '
    /^Sink Input #/ { sink = "" } $1 == "Sink:" { sink = $2 } index($0, pid) { print sink; exit }')
  [[ -n "$sink" ]] && pactl list short sinks 2>/dev/null | awk -v s="$sink" '$1 == s { print $2 }'
}
plays_on() { [[ "$(sink_of "$1")" == "$2" ]]; }  # plays_on pid sink
no_stream() { [[ -z "$(sink_of "$app_pid")" ]]; }
said_where() { echo "the program's stream plays on '$(sink_of "$app_pid")', the default output is '$(pactl get-default-sink)'"; }

start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }

press run button
check "the program's stream plays on the headset, the default output" wait_for 5 plays_on "$app_pid" qvhead
# The headset drops out: the server moves the stream to what is left.
unload_headset
check "the server moved the program's stream to qvnull" wait_for 5 plays_on "$app_pid" qvnull
sleep 2
press stop button
check "after its minute of quiet the program has given its stream up" wait_for 75 no_stream

# The headset is back, the default output again, and the user gives a Run
# at once: the server sends the new stream there, with every other
# program's.
load_headset
wait_for 5 headset_there
pactl set-default-sink qvhead
press run button
check "the program's new stream plays on the headset, back as the default output" wait_for 5 plays_on "$app_pid" qvhead
pacat /dev/zero &
pacat_pid=$!
check "a pacat started now plays on the headset too" wait_for 5 plays_on "$pacat_pid" qvhead
sleep 3
check "3 s on, the program's stream still plays on the headset" plays_on "$app_pid" qvhead
plays_on "$app_pid" qvhead || said_where
press stop button
screenshot "$main" "$name"
finish

#!/usr/bin/env bash
# Holds: the sound server stopped whole (SIGSTOP, then SIGCONT), or the
# program's audio thread held alone (ptrace), for 350 to 700 ms, longer
# than the output's lead, from 135 ms before Run and in the middle of a
# Run, by hold_tool, which says the hold it really made. Each take is judged
# whole (judged_takes) against what it asked for and the hold it made (a Z
# fact): the lit steps whose time fell in the hold may be missing, each
# one the program says it dropped; every step heard is on the Run's
# wall-clock grid as it was before the hold, and no two are heard as one.
# A program whose clock stood while its stream took nothing plays the
# steps of the hold late when it plays again, on top of the steps after
# them.
#
# On PulseAudio, or with QV_ON_PIPEWIRE=1 on PipeWire through the program's
# own output, each a server of the test's own with its null sink, as
# tools/sound_servers.sh starts them, in a runtime folder of its own: the
# servers the test command shares are never held, and the recordings of
# the hold are of a server that had no other client. It needs the right to
# trace the program's threads (root, as the test command runs).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/hold_lib.sh"
[[ $EUID == 0 ]] || { echo "holding the program's audio thread alone takes root (ptrace): skipped"; exit 77; }
source "$root/tools/sound_servers.sh"
name=hold
[[ ${QV_ON_PIPEWIRE:-} == 1 ]] && name=hold-pipewire

set_dir=$(mktemp -d /tmp/qv418-hold.XXXXXX)
runtime="$set_dir/runtime"
set_logs="$artefacts/$name-server"
rm -rf "$set_logs"
mkdir -p "$set_logs"
pids=()
pulse_runtime=""
trap 'hold_clean_up; clean_up; stop_sound_servers "$pulse_runtime"; rm -rf "$set_dir"' EXIT
unset PIPEWIRE_REMOTE
if [[ ${QV_ON_PIPEWIRE:-} == 1 ]]; then
  start_pipewire "$runtime" "$set_logs" || { fail "PipeWire's set of the test's own starts"; finish; exit 1; }
  # The program reaches that server's own socket and no pulse server: it
  # plays through its own PipeWire output, as on a desktop.
  export PIPEWIRE_RUNTIME_DIR="$runtime" PULSE_SERVER=unix:/nonexistent
  recorder=record_take_pipewire
  # The program's lead on PipeWire (37 ms at the default cycle), as the
  # other tests on PipeWire allow it.
  lead_ms=60
else
  start_pulseaudio "$runtime" "$set_logs" || { fail "a PulseAudio server of the test's own starts"; finish; exit 1; }
  pulse_runtime=$runtime
  unset PIPEWIRE_RUNTIME_DIR
  export XDG_RUNTIME_DIR="$runtime" PULSE_SERVER="unix:$runtime/pulse.sock"
  recorder=record_take
fi
# The server a hold stops is the one started here.
started_server=$(cat "$runtime/pulse/pid" 2> /dev/null)
[[ ${QV_ON_PIPEWIRE:-} == 1 ]] && started_server=${pw_pids[0]}
server_is_ours() { [[ -n $started_server && $(sound_server_pid) == "$started_server" ]]; }
check "the server a hold stops is the test's own" server_is_ours

# Every other Rimshot step lit: a hit every 300 ms, so that a hold of 350
# ms takes at least one, and a step played late lands on the next.
run_s=3.3
fresh() {
  stop_app
  start_with_rim_shots
}
# A take: Run for run_s, the `what` held for `ms` from `at` s after Run
# (before it where negative).
what="" ms="" at=""
held_run() {
  hold_reset
  run_held "$what" "$ms" "$at" "$run_s"
  hold_end
}
# Judged by the take judge on its facts and the hold it made; a hold not
# made, or a recorder that missed cycles outside it, is the harness's.
judge_held() {  # judge_held recording said-line stalls-file
  local missing
  [[ -z $hold_failed ]] || { echo "harness: $hold_failed"; return; }
  missing=$(not_recorded "$1" $(awk '{ print $2, $3 }' <<< "$holds_made"))
  [[ -n "$missing" ]] && { echo "$missing"; return; }
  take_facts "$1" "$2" "$3" > "$1.facts"
  judge_take "$1.facts"
}
held_takes() {  # held_takes what ms at label
  what=$1 ms=$2 at=$3
  fresh || { fail "the main window shows"; return 1; }
  judged_takes "$name-$what-$ms-$4" 3 held_run "$recorder" fresh judge_held
}

held_takes server 600 -0.135 before-run
held_takes audio 400 -0.135 before-run
held_takes server 350 1.2 mid-run
held_takes audio 700 1.2 mid-run
finish

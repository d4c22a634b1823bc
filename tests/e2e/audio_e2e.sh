#!/usr/bin/env bash
# The real output: a sound played through it reaches the sound server. The
# test environment's PulseAudio has a null sink; its monitor is recorded.
# With QV_ON_PIPEWIRE, the same against PipeWire, through its own socket
# (QV_ON_PIPEWIRE=pulse: through its pulse server); through its own socket,
# a Run of the program is then judged whole as every recorded take is
# (judged_takes), on a recording by PipeWire's own graph: the row's sound
# at its level and pitch, every lit step on the Run's grid.
source "$(dirname "$0")/lib.sh"
probe="${PLAY_PROBE:-$build/tests/play_probe}"
recording="$artefacts/audio-e2e.wav"
output_name="PulseAudio at"
if on_pipewire_if_asked; then
  recording="$artefacts/audio-e2e-pipewire-${QV_ON_PIPEWIRE/1/native}.wav"
  [[ $QV_ON_PIPEWIRE == pulse ]] && output_name="PulseAudio (on PipeWire)" || output_name="PipeWire at"
fi

record_start "$recording"
out=$("$probe" "$build/resources" 195 2>&1)
status=$?
sleep 0.3  # what the sink still holds reaches the recording
record_stop
echo "$out"
check "the probe played a sound" test "$status" -eq 0
check "it found the sound server through $output_name, not the silent output" grep -qF "$output_name" <<< "$out"
peak=$(sox "$recording" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
echo "peak in the recording: $peak"
check "the sound is in the recording" awk -v p="$peak" 'BEGIN { exit !(p > 0.1) }'
# With no sound server: one line says so, and the program plays silently.
silent_err=$(PULSE_SERVER=unix:/nonexistent PIPEWIRE_REMOTE=/nonexistent "$probe" "$build/resources" 195 2>&1 >/dev/null)
silent_out=$(PULSE_SERVER=unix:/nonexistent PIPEWIRE_REMOTE=/nonexistent "$probe" "$build/resources" 195 2>/dev/null)
echo "$silent_err"
check "without a device it says so in one line" test "$(printf '%s\n' "$silent_err" | grep -c .)" -eq 1
check "and plays into the silent output" grep -q "silent output" <<< "$silent_out"

# A sound that reaches the sink at all may still be off in what a user
# hears: at another pitch and on another grid where the output took the
# mixer's frames at another rate, at another level where it scaled them.
if [[ ${QV_ON_PIPEWIRE:-} == 1 ]]; then
  start_with_rim_shots || { fail "the main window shows"; finish; exit 1; }
  run_2s() {
    press run button
    sleep 2.5
    press stop button
    sleep 1
  }
  judged_takes audio-e2e-pipewire-run 3 run_2s record_take_pipewire
fi
finish

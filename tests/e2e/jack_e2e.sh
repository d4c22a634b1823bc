#!/usr/bin/env bash
# The program through JACK at the rate most JACK set-ups run, 48 kHz, where
# no pulse server answers and ALSA opens no device: a Run is heard on the
# program's JACK ports, judged whole against what was lit and pressed
# (judged_takes); the server stopped, one line says so, and started again,
# a Run is heard so again. The script starts a JACK server of its own (the
# dummy driver, which keeps wall-clock time) under a name of its own, and a
# display of its own, so it runs beside other tests, another build's run of
# it included.
source "$(dirname "$0")/lib.sh"

if ! command -v jackd > /dev/null || ! command -v jack_capture > /dev/null; then
  fail "jackd and jack_capture are installed (tools/setup.sh --test installs them)"
  finish
  exit 1
fi

export PULSE_SERVER=unix:/nonexistent
# Without its configuration ALSA opens no device, whatever cards the
# machine has.
export ALSA_CONFIG_PATH=/dev/null
export JACK_DEFAULT_SERVER="qv418-e2e-$$"
export JACK_NO_START_SERVER=1
# A session bus that is not there, as on a desktop that has one: with no
# address at all, Qt has libdbus start one, a fork of the program, after
# which each page that the audio thread writes is copied at its first
# write, late enough to miss a JACK cycle; jackd1 drops a client that does.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
work=$(mktemp -d)
jackd_pid=""
jack_log="$artefacts/jack-e2e-jackd.log"
# At jackd's own default period, 1024 frames (21 ms): at the 5 ms of a
# 256-frame one the dummy driver, woken late on a busy machine, starts its
# cycle over often enough to shift the beat in most takes.
# Its lines go to its log and, stamped, among the program's: a cycle that
# timed out waiting for the program is a line of trouble at that moment.
start_jack() {
  jackd --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 > >(tee -a "$jack_log" | stamp_lines "jackd: ") 2>&1 &
  jackd_pid=$!
  wait_for 10 jack_answers
}
jack_answers() { jack_capture --no-stdin -as -d 0.05 "$work/answers.wav" > /dev/null 2>&1; }
stop_jack() {
  [[ -n "$jackd_pid" ]] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
  jackd_pid=""
}
trap 'clean_up; stop_jack; rm -rf "$work"' EXIT

rm -f "$jack_log"
start_jack || { fail "the JACK server answers"; cat "$jack_log"; finish; exit 1; }

# What reaches the server's playback ports, which the program's ports feed,
# recorded at the server's rate with JACK's own clock of each cycle; the
# placed frames are reckoned at the program's own rate.
record_jack() { take_start "$1" --jack; }
# Its lead: the program's 50 ms and its resampler's, and what JACK holds, a
# period on each side of the cycle (21 ms each at 1024 frames).
lead_ms=110

own_display || { fail "a display of our own"; finish; exit 1; }
start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
focus "$main"
wait_for 10 main_ready "$main"
check "the program found the JACK server, not the silent output" wait_for 10 grep -q "playing through Jack at 48000 Hz" "$app_log"
# The Rimshot row, every other step at the tempo of 150: a click each
# 300 ms (the comma key shows its page).
xdotool key --clearmodifiers comma
for step in 1 3 5 7 9 11 13 15; do click_step "$step"; done
wait_for 5 lamp_lit 15
run_3s() {
  press run button   # Run
  sleep 3.5
  press stop button  # Stop
  sleep 1
}
# The first Run's first take drills the retake (judged_takes): its
# recorder is killed before it writes, and the take is taken again afresh.
retake_drill=jack-e2e
judged_takes jack-e2e 4 run_3s record_jack

# The server goes away while a Run plays, and comes back.
click_content "$main" 390 43 134   # Run
wait_for 5 a_light_lit
stop_jack
check "the program says that the sound is lost" wait_for 10 grep -q "sound lost" "$app_log"
start_jack || { fail "the JACK server answers again"; finish; exit 1; }
check "and that it is back" wait_for 20 grep -q "sound is back (Jack at 48000 Hz)" "$app_log"
click_content "$main" 390 43 166   # Stop
sleep 1
judged_takes jack-e2e-back 3 run_3s record_jack
sed 's/^/  | /' "$app_log"
finish

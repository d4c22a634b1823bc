#!/usr/bin/env bash
# The bassline on a real display and sound server: notes entered with the
# piano keys of the main window sound at their pitches when the sequence
# runs. The null sink's monitor is recorded, and the spectrum of each step's
# stretch of it must peak at that step's note.
source "$(dirname "$0")/lib.sh"
recording="$artefacts/bassline-e2e.wav"

# The Piano voice (as built) an octave above middle C.
c5=523.25
g5=783.99
e5=659.26

# Power spectrum of a sound file, as "frequency power" per 10.8 Hz bin,
# summed over sox's 4096-point blocks.
spectrum() {
  sox "$1" -n remix - stat -freq 2>&1 | awk 'NF == 2 && $1 ~ /^[0-9.]+$/ { p[$1] += $2 } END { for (f in p) print f, p[f] }' | sort -g
}

# The strongest bin within 15 Hz of $2.
power_at() {  # power_at spectrum-file frequency
  awk -v f="$2" '$1 >= f - 15 && $1 <= f + 15 && $2 > p { p = $2 } END { print p + 0 }' "$1"
}

# The frequency of the strongest local maximum between $2 and $3 Hz.
top_peak() {  # top_peak spectrum-file low high
  awk -v lo="$2" -v hi="$3" '
    { f[NR] = $1; p[NR] = $2 }
    END { for (i = 2; i < NR; i++) if (f[i] >= lo && f[i] <= hi && p[i] > p[i - 1] && p[i] >= p[i + 1]) print f[i], p[i] }' "$1" |
    sort -k2 -g -r | awk 'NR == 1 { print $1 }'
}

near() { [[ -n "$1" ]] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b - 15 && a <= b + 15) }'; }
# Whether power $1 lies at least $3 dB below power $2.
below_by() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(b > 0 && (a <= 0 || 10 * log(b / a) / log(10) >= d)) }'; }

start_app
main=$(wait_window "Kelbrint QV418") || { fail "the main window shows"; finish; exit 1; }
pass "the main window shows"
focus "$main"
wait_for 10 main_ready "$main"

# Clicks a point and waits until the note popup of the page shown changes.
note_popup=(595 296 79 20)
click_note() {
  local before
  before=$(content_digest "$main" 390 "${note_popup[@]}")
  click_content "$main" 390 "$1" "$2"
  wait_for 5 digest_differs "$before" "$main" 390 "${note_popup[@]}"
}

# Step 1 (the page shown at start): C. Then ">" to step 2: G.
click_note 316 340   # button171, C
click_note 664 332   # stepfwd11, ">": step 2's popup, "None"
click_note 479 340   # button811, G
screenshot "$main" bassline-notes

# A piano key sets the note and sounds none: the recording holds the Run's
# notes alone.
record_start "$recording"
click_content "$main" 390 43 134    # runpattern
sleep 3                              # the 16 steps at 150 ms: more than one pass
click_content "$main" 390 43 166    # stoppattern
sleep 1.6                            # the last notes ring out
record_stop

check "the recording was made" test -s "$recording"
# From the first note on: step 1 sounds alone for one period (150 ms), then
# step 2 comes in over its tail.
onset="$artefacts/bassline-e2e-from-step1.wav"
sox "$recording" "$onset" silence 1 0.005 0.5%
check "notes sound after Run" awk -v d="$(soxi -D "$onset" 2>/dev/null)" 'BEGIN { exit !(d > 2) }'
cut=$(mktemp -d)
sox "$onset" "$cut/step1.wav" trim 0.005 0.13
sox "$onset" "$cut/step2.wav" trim 0.155 0.13
spectrum "$cut/step1.wav" > "$artefacts/bassline-e2e-step1.txt"
spectrum "$cut/step2.wav" > "$artefacts/bassline-e2e-step2.txt"
spectrum "$recording" > "$artefacts/bassline-e2e-all.txt"
rm -rf "$cut"
step1=$(top_peak "$artefacts/bassline-e2e-step1.txt" 300 1200)
step2=$(top_peak "$artefacts/bassline-e2e-step2.txt" 300 1200)
echo "strongest peak of step 1: $step1 Hz, of step 2: $step2 Hz"
check "step 1 sounds its C at 523 Hz" near "$step1" $c5
check "step 2 sounds its G at 784 Hz" near "$step2" $g5
check "step 1 sounds no G" below_by "$(power_at "$artefacts/bassline-e2e-step1.txt" $g5)" \
  "$(power_at "$artefacts/bassline-e2e-step1.txt" $c5)" 20
all="$artefacts/bassline-e2e-all.txt"
check "no note that was not entered sounds (E, 659 Hz)" below_by "$(power_at "$all" $e5)" "$(power_at "$all" $c5)" 20

finish

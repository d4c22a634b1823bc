#pragma once
// The bassline voices: one finished signal per note.
#include "synth.h"

namespace resgen {

enum class Voice { Piano, Bass, Bleep };

// Equal temperament, A4 = 440 Hz. `semitone` counts from C (0) to B (11)
// within the voice's own octave: Bass C2..B2, Piano C5..B5, Bleep C6..B6.
double noteFrequency(Voice voice, int semitone);

// Throws std::invalid_argument for a semitone outside 0..11.
synth::Signal voiceNote(Voice voice, int semitone);

}  // namespace resgen

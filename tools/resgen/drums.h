#pragma once
// The drum sounds of the six kits, each a finished signal ready to write.
#include "synth.h"

namespace resgen {

// Minimal is the plain electronic set whose rimshot, clap and cowbell the
// TR606 and Amen Brother kits share.
enum class Kit { TR606, TR909, TR808, TR707, LinnDrum, AmenBrother, Minimal };

enum class Row { BassDrum, Snare, LowTom, HighTom, Cymbal, OpenHat, ClosedHat, Rimshot, Clap, Cowbell };

// Analog machines: TR606, TR909 (its hats and ride are digital, but the
// machine is here with its drums), TR808 and the minimal set.
synth::Signal analogDrum(Kit kit, Row row);
// Sample-based machines and the record break: TR707, LinnDrum, Amen Brother.
synth::Signal sampledDrum(Kit kit, Row row);

// Throws std::invalid_argument for a row the kit has no sound of its own for
// (the TR606 and Amen Brother rimshot, clap and cowbell are Minimal's).
inline synth::Signal drum(Kit kit, Row row) {
  switch (kit) {
    case Kit::TR707:
    case Kit::LinnDrum:
    case Kit::AmenBrother:
      return sampledDrum(kit, row);
    default:
      return analogDrum(kit, row);
  }
}

}  // namespace resgen

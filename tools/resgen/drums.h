#pragma once
// The drum sounds of the six kits.
#include "synth.h"

namespace resgen {

// Minimal is the plain electronic set whose rimshot, clap and cowbell the
// TR606 and Amen Brother kits share.
enum class Kit { TR606, TR909, TR808, TR707, LinnDrum, AmenBrother, Minimal };

enum class Row { BassDrum, Snare, LowTom, HighTom, Cymbal, OpenHat, ClosedHat, Rimshot, Clap, Cowbell };

// The recipes below give the raw sound; drum() finishes it at its level.

// Analog machines: TR606, TR909 (its hats and ride are digital, but the
// machine is here with its drums), TR808 and the minimal set.
synth::Signal analogDrum(Kit kit, Row row);
// Sample-based machines and the record break: TR707, LinnDrum, Amen Brother.
synth::Signal sampledDrum(Kit kit, Row row);

// Throws std::invalid_argument for a row the kit has no sound of its own for
// (the TR606 and Amen Brother rimshot, clap and cowbell are Minimal's).
// Loudness by role. Amen Brother's toms are the snare that lands with the
// crash, led by its snare, and the stab, which sits with the claps.
inline double loudnessTarget(Kit kit, Row row) {
  namespace level = synth::level;
  if (kit == Kit::AmenBrother && row == Row::LowTom) return level::kSnare;
  if (kit == Kit::AmenBrother && row == Row::HighTom) return level::kClap;
  switch (row) {
    case Row::BassDrum: return level::kKick;
    case Row::Snare: return level::kSnare;
    case Row::LowTom:
    case Row::HighTom: return level::kTom;
    case Row::Cymbal: return level::kCymbal;
    case Row::OpenHat: return level::kOpenHat;
    case Row::ClosedHat: return level::kClosedHat;
    case Row::Rimshot: return level::kRimshot;
    case Row::Clap: return level::kClap;
    case Row::Cowbell: return level::kCowbell;
  }
  return level::kTom;
}

// The recipe's sound, before finish().
inline synth::Signal rawDrum(Kit kit, Row row) {
  const bool sampled = kit == Kit::TR707 || kit == Kit::LinnDrum || kit == Kit::AmenBrother;
  return sampled ? sampledDrum(kit, row) : analogDrum(kit, row);
}

// The finished sound, ready to write.
inline synth::Signal drum(Kit kit, Row row) {
  synth::Signal s = rawDrum(kit, row);
  synth::finish(s, loudnessTarget(kit, row));
  return s;
}

}  // namespace resgen

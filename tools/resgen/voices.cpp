#include "voices.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace resgen {

using namespace synth;

namespace {

// MIDI-style number of each voice's C; A4 is 69.
int octaveBase(Voice voice) {
  switch (voice) {
    case Voice::Bass: return 36;   // C2
    case Voice::Piano: return 72;  // C5
    case Voice::Bleep: return 84;  // C6
  }
  return 72;
}

// A struck string: stretched partials (stiffness), the hammer's strike point
// near an eighth of the string thinning the 8th partial, higher partials
// dying faster, and two strings a hair apart so the tone blooms and settles
// as a piano's does.
Signal piano(double f0) {
  Rng rng("piano hammer");
  const int n = samples(1.5);
  constexpr double kStiffness = 0.00035;
  const double sustain = 0.9 * std::sqrt(523.25 / f0);
  Signal s(static_cast<std::size_t>(n), 0.0);
  for (int k = 1; k <= 10; ++k) {
    const double f = k * f0 * std::sqrt((1.0 + kStiffness * k * k) / (1.0 + kStiffness));
    if (f > 16000.0) break;
    const double strike = std::abs(std::sin(kPi * k / 8.3));
    const double amp = strike / std::pow(k, 1.25);
    const double tau = sustain / (1.0 + 0.6 * (k - 1));
    for (const auto& [detune, level] : {std::pair{-0.00018, 0.55}, std::pair{0.00018, 0.45}}) {
      Signal p = osc(n, Wave::Sine, f * (1.0 + detune), 0.0);
      shape(p, [=](double t) {
        return (0.65 * expDecay(t, tau * 0.35) + 0.35 * expDecay(t, tau * 1.6)) * std::min(1.0, t / 0.0015);
      });
      mixInto(s, p, level * amp);
    }
  }
  Signal hammer = decayed(filteredNoise(n, rng, 250.0, 2800.0), 0.0005, 0.004);
  mixInto(s, hammer, 0.12);
  // Dampers come down at the end of the note.
  shape(s, [](double t) { return release(t, 1.12, 0.08); });
  finish(s, level::kPiano);
  return s;
}

// A filtered saw. The cutoff is a multiple of the note, so every note of
// the octave keeps the same balance of harmonics; the gate closes well
// inside the file.
Signal bass(double f0) {
  const int n = samples(0.6);
  Signal s = osc(n, Wave::Saw, f0);
  sweptLowpass(
      s, [f0](double t) { return f0 * (3.0 + 26.0 * expDecay(t, 0.09)); }, 1.4);
  shape(s, [](double t) {
    const double body = 0.55 + 0.45 * expDecay(t, 0.12);
    return body * release(t, 0.3, 0.05) * std::min(1.0, t / 0.002);
  });
  saturate(s, 1.3);
  finish(s, level::kBass);
  return s;
}

Signal bleep(double f0) {
  const int n = samples(0.25);
  Signal s = osc(n, Wave::Sine, f0);
  mixInto(s, osc(n, Wave::Sine, 3.0 * f0), 0.05);
  shape(s, [](double t) { return release(t, 0.1, 0.05) * std::min(1.0, t / 0.002); });
  finish(s, level::kBleep);
  return s;
}

}  // namespace

double noteFrequency(Voice voice, int semitone) {
  return 440.0 * std::pow(2.0, (octaveBase(voice) + semitone - 69) / 12.0);
}

Signal voiceNote(Voice voice, int semitone) {
  if (semitone < 0 || semitone > 11) throw std::invalid_argument("semitone outside C..B");
  const double f = noteFrequency(voice, semitone);
  switch (voice) {
    case Voice::Piano: return piano(f);
    case Voice::Bass: return bass(f);
    case Voice::Bleep: return bleep(f);
  }
  throw std::invalid_argument("unknown voice");
}

}  // namespace resgen

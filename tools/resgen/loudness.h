#pragma once
// Loudness as a listener hears it (ITU BS.1770 K-weighting) and the true
// peak between samples. The generator levels every sound with these, and the
// sound tests and the pattern loudness tool measure with the same yardstick.
#include <vector>

namespace resgen::loudness {

// The signal through the K-weighting pre-filter (a high shelf for the head)
// and the RLB high-pass, designed for `rate`.
std::vector<double> kWeighted(const std::vector<double>& x, double rate);

// Highest momentary loudness (400 ms windows, every 10 ms) in LUFS. A sound
// shorter than a window is measured as heard alone: silence after it.
// -inf for silence.
double momentaryMax(const std::vector<double>& x, double rate);

// Gated integrated loudness in LUFS (400 ms blocks overlapping by 75 %,
// absolute gate at -70 LUFS, relative gate 10 LU under the ungated level).
double integrated(const std::vector<double>& x, double rate);

// Highest level between and on the samples, 4x oversampled, in dBTP.
double truePeak(const std::vector<double>& x);

// Crest factor in dB: the true peak over the RMS of the loudest 400 ms
// window (unweighted; silence after a shorter sound, as above). What a
// clipper or limiter takes from a hit's attack shows here. 0 for silence.
double crestFactor(const std::vector<double>& x, double rate);

}  // namespace resgen::loudness

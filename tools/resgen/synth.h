#pragma once
// Small DSP toolbox for the build-time sound synthesis: oscillators, noise,
// filters, envelopes and the finishing pass that every sound goes through
// before it is written. Everything is deterministic: noise comes from a
// seeded generator, never from the clock.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace resgen::synth {

inline constexpr double kRate = 44100.0;
inline constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<double>;

// Sample count of a duration in seconds.
int samples(double seconds);

// PCG32 (O'Neill), enough for audio noise and cheap to seed per sound so that
// one sound's noise never depends on the order in which sounds are made.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  // Seeded from a sound's name, so renaming nothing keeps every sound stable.
  explicit Rng(std::string_view name);
  std::uint32_t next();
  double uniform();  // [0, 1)
  double bipolar();  // [-1, 1)

 private:
  std::uint64_t state_;
};

// White noise, uniform in [-1, 1).
Signal noise(int n, Rng& rng);

// Time in seconds of sample i.
inline double at(int i) { return i / kRate; }

enum class Wave { Sine, Triangle, Saw, Square };

// Oscillator whose frequency may move per sample (pitch sweeps). Saw and
// square are band-limited with PolyBLEP so that pitched notes carry no
// audible aliasing; `phase0` is in cycles.
Signal osc(int n, Wave wave, const std::function<double(double t)>& freq, double phase0 = 0.0);
Signal osc(int n, Wave wave, double freq, double phase0 = 0.0);

// Envelopes, as functions of time in seconds.
double expDecay(double t, double tau);
// Linear rise over `attack`, then exponential fall with time constant `tau`.
double attackDecay(double t, double attack, double tau);
// Two-stage fall: a share `fastShare` that dies with `fastTau`, the rest
// with `slowTau`. Cymbals and cowbells drop fast after the strike, then ring.
double twoStage(double t, double fastTau, double slowTau, double fastShare);
// The signal under an attack-decay envelope.
Signal decayed(Signal s, double attack, double tau);
// White noise between two cut-off frequencies.
Signal filteredNoise(int n, Rng& rng, double lowCut, double highCut);

// Smooth gate for held notes: 1 until about `hold`, then a rounded fall of
// roughly `fall` seconds with no corner for the ear to catch.
double release(double t, double hold, double fall);

// Multiplies a signal by an envelope function of time.
void shape(Signal& s, const std::function<double(double t)>& env);
// dst += gain * src (dst grows when src is longer), starting at sample `offset`.
void mixInto(Signal& dst, const Signal& src, double gain = 1.0, int offset = 0);
void scale(Signal& s, double gain);
// Soft saturation, tanh(drive x) / drive: unity slope at zero. Worked out
// at 8x the rate, so the harmonics it makes above the band are filtered
// away instead of folding back into it as alias tones.
void saturate(Signal& s, double drive);

// RBJ-cookbook biquad, direct form I, run in place over a whole signal.
enum class Filter { LowPass, HighPass, BandPass, Peak };
void biquad(Signal& s, Filter type, double freq, double q, double gainDb = 0.0);
// A biquad given by its coefficients (a0 normalised to 1), run in place.
struct BiquadCoefficients {
  double b0, b1, b2, a1, a2;
};
void biquad(Signal& s, const BiquadCoefficients& c);
// Convenience wrappers for the common cases.
inline void lowpass(Signal& s, double f, double q = 0.7071) { biquad(s, Filter::LowPass, f, q); }
inline void highpass(Signal& s, double f, double q = 0.7071) { biquad(s, Filter::HighPass, f, q); }
inline void bandpass(Signal& s, double f, double q) { biquad(s, Filter::BandPass, f, q); }
// Low-pass whose cutoff follows a function of time (filter sweeps of the
// bass voice and the stab); coefficients are refreshed every few samples.
void sweptLowpass(Signal& s, const std::function<double(double t)>& cutoff, double q);

// An 8th-order Butterworth low-pass, 48 dB an octave past `freq`.
void steepLowpass(Signal& s, double freq);

// Early digital drum machines stored their sounds at low rates and short,
// companded words; this holds each sample for the rate's period and
// quantises it to `bits` (mu-law, relative to the signal's own peak),
// between the steep filters of the converters (at 0.45 of the rate) and
// then smooths the steps a little more above `smoothHz`.
void digitise(Signal& s, double rate, int bits, double smoothHz);

// A small Schroeder room (four combs, two all-passes): `size` scales the
// delays, `decay` is the comb feedback, `damp` the one-pole damping in the
// loop. Returns only the wet signal, `tail` seconds longer than the input.
Signal room(const Signal& dry, double size, double decay, double damp, double tail);

// Inharmonic metal: six square oscillators summed, the core of analog
// hi-hats and cymbals.
Signal metal(int n, const double (&freqs)[6]);

// Building blocks shared by the drums and voices.

// Pitch that falls exponentially from `start` to `end` with time constant
// `tau`: the sweep of every analog kick and tom.
std::function<double(double t)> drop(double start, double end, double tau);

// `count` decaying sine partials spread log-uniformly over [lo, hi] with
// random phases; each decays with a time constant running from `tauLow` at
// `lo` to `tauHigh` at `hi`, randomised a little. The wash of cymbals.
Signal partials(int n, Rng& rng, int count, double lo, double hi, double tauLow, double tauHigh);

// One vibration mode of a struck membrane, bar or bell: its frequency as a
// ratio to the fundamental, its level and its decay time constant.
struct Mode {
  double ratio;
  double amp;
  double tau;
};
// Sum of modes over a fundamental that may move with time (drum heads drop
// in pitch as they settle).
Signal modes(int n, const std::function<double(double t)>& f0, const std::vector<Mode>& ms);

// Noise shaped into a hand clap: a burst of sharp attacks at the given
// times (seconds) with the given levels, each decaying with `burstTau`,
// followed from `tailStart` by a tail of time constant `tailTau`.
Signal clapNoise(int n, Rng& rng, const std::vector<double>& times, const std::vector<double>& levels, double burstTau,
                 double tailStart, double tailTau);

// Loudness targets by role, momentary maximum in LUFS: what a listener
// takes for the same level across kits, with the bass voices under the drums.
// Set where every kit's hit reaches them with its crest kept (see lift):
// the short, spiky roles (snare, closed hat, cowbell) sit lower than their
// place in a mix would ask, since a squashed hit would be louder but flat.
namespace level {
inline constexpr double kKick = -14.0;
inline constexpr double kSnare = -18.0;
inline constexpr double kTom = -16.0;
inline constexpr double kClap = -17.0;
inline constexpr double kRimshot = -19.0;
inline constexpr double kCowbell = -20.0;
inline constexpr double kOpenHat = -20.0;
inline constexpr double kCymbal = -20.0;
inline constexpr double kClosedHat = -24.0;
inline constexpr double kBass = -16.5;
inline constexpr double kPiano = -17.5;
inline constexpr double kBleep = -20.5;
// Ceiling between the samples: the target gives way to it.
inline constexpr double kTruePeakDb = -1.05;
}  // namespace level

// Final pass before writing, in three steps that the tests also take one
// by one: blockDc, lift, settle.
void finish(Signal& s, double targetLufs);

// A DC blocker around 5 Hz: keeps the 808 boom, drops any offset.
void blockDc(Signal& s);

// How far the lift may take a hit: what the clipper may take off its crest
// factor (loudness::crestFactor), and its strongest drive (the peak driven
// to twice the knee of the curve).
inline constexpr double kLiftCrestDb = 1.8;
inline constexpr double kLiftMaxDrive = 2.0;

// A short, spiky hit may not reach `targetLufs` under the true-peak
// ceiling. Such a hit goes through the soft clipper, saturate(s, drive /
// peak), driven up until it would reach it, but never past kLiftCrestDb of
// crest or kLiftMaxDrive: the hit keeps its attack, and falls short of its
// target instead. Returns the drive, 0 for none.
double lift(Signal& s, double targetLufs);

// The end cut where the sound has stayed 60 dB under its peak, so each file
// holds its whole tail and no silence, with a fade over the last 5 % that
// only rounds off what is already inaudible; a short fade-in; removal of
// any remaining mean without touching the ends; and the level set to
// `targetLufs` (momentary maximum), or lower where the true peak would pass
// the ceiling.
void settle(Signal& s, double targetLufs);

// 16-bit PCM of a finished signal (round to nearest, clamped).
std::vector<std::int16_t> toPcm16(const Signal& s);

}  // namespace resgen::synth

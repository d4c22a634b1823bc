#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "loudness.h"

namespace resgen::synth {

int samples(double seconds) { return static_cast<int>(std::lround(seconds * kRate)); }

// ---------------------------------------------------------------- noise

namespace {
constexpr std::uint64_t kPcgMul = 6364136223846793005ULL;
constexpr std::uint64_t kPcgInc = 1442695040888963407ULL;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}
}  // namespace

Rng::Rng(std::uint64_t seed) : state_(0) {
  next();
  state_ += seed;
  next();
}

Rng::Rng(std::string_view name) : Rng(fnv1a(name)) {}

std::uint32_t Rng::next() {
  const std::uint64_t old = state_;
  state_ = old * kPcgMul + kPcgInc;
  const auto xorshifted = static_cast<std::uint32_t>(((old >> 18U) ^ old) >> 27U);
  const auto rot = static_cast<std::uint32_t>(old >> 59U);
  return (xorshifted >> rot) | (xorshifted << ((32U - rot) & 31U));
}

double Rng::uniform() { return next() * (1.0 / 4294967296.0); }
double Rng::bipolar() { return 2.0 * uniform() - 1.0; }

Signal noise(int n, Rng& rng) {
  Signal s(static_cast<std::size_t>(n));
  for (double& v : s) v = rng.bipolar();
  return s;
}

// ---------------------------------------------------------------- oscillators

namespace {
// Residual that takes the step out of a naive discontinuity at phase 0.
double polyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

double waveAt(Wave wave, double t, double dt) {
  switch (wave) {
    case Wave::Sine: return std::sin(2.0 * kPi * t);
    case Wave::Triangle:
      // Starts at zero and rises, like the sine.
      return 1.0 - 4.0 * std::abs(std::fmod(t + 0.25, 1.0) - 0.5);
    case Wave::Saw: return 2.0 * t - 1.0 - polyBlep(t, dt);
    case Wave::Square: {
      double v = t < 0.5 ? 1.0 : -1.0;
      v += polyBlep(t, dt);
      v -= polyBlep(std::fmod(t + 0.5, 1.0), dt);
      return v;
    }
  }
  return 0.0;
}
}  // namespace

Signal osc(int n, Wave wave, const std::function<double(double)>& freq, double phase0) {
  Signal s(static_cast<std::size_t>(n));
  double phase = phase0 - std::floor(phase0);
  for (int i = 0; i < n; ++i) {
    const double dt = std::clamp(freq(at(i)) / kRate, 1e-9, 0.49);
    s[static_cast<std::size_t>(i)] = waveAt(wave, phase, dt);
    phase += dt;
    if (phase >= 1.0) phase -= 1.0;
  }
  return s;
}

Signal osc(int n, Wave wave, double freq, double phase0) {
  return osc(
      n, wave, [freq](double) { return freq; }, phase0);
}

// ---------------------------------------------------------------- envelopes

double expDecay(double t, double tau) { return std::exp(-t / tau); }

double attackDecay(double t, double attack, double tau) {
  if (t < attack) return t / attack;
  return std::exp(-(t - attack) / tau);
}

double twoStage(double t, double fastTau, double slowTau, double fastShare) {
  return fastShare * std::exp(-t / fastTau) + (1.0 - fastShare) * std::exp(-t / slowTau);
}

Signal decayed(Signal s, double attack, double tau) {
  shape(s, [=](double t) { return attackDecay(t, attack, tau); });
  return s;
}

Signal filteredNoise(int n, Rng& rng, double lowCut, double highCut) {
  Signal s = noise(n, rng);
  highpass(s, lowCut);
  lowpass(s, highCut);
  return s;
}

double release(double t, double hold, double fall) { return 1.0 / (1.0 + std::exp((t - hold - fall) / (0.25 * fall))); }

void shape(Signal& s, const std::function<double(double)>& env) {
  for (std::size_t i = 0; i < s.size(); ++i) s[i] *= env(at(static_cast<int>(i)));
}

void mixInto(Signal& dst, const Signal& src, double gain, int offset) {
  const std::size_t start = static_cast<std::size_t>(std::max(offset, 0));
  if (dst.size() < start + src.size()) dst.resize(start + src.size(), 0.0);
  for (std::size_t i = 0; i < src.size(); ++i) dst[start + i] += gain * src[i];
}

void scale(Signal& s, double gain) {
  for (double& v : s) v *= gain;
}

// ---------------------------------------------------------------- saturation

namespace {

double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60 && term > 1e-17 * sum; ++k) {
    const double f = x / (2.0 * k);
    term *= f * f;
    sum += term;
  }
  return sum;
}

// The low-pass of one 2x step: a Kaiser-windowed sinc, `half` taps either
// side of the centre, `cutoff` in cycles per sample of the higher rate.
// Unity gain at DC.
std::vector<double> stageFilter(double cutoff, int half, double beta) {
  std::vector<double> h;
  double sum = 0.0;
  for (int k = -half; k <= half; ++k) {
    const double r = double(k) / double(half + 1);
    const double w = besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
    const double x = 2.0 * kPi * cutoff * k;
    h.push_back((k == 0 ? 1.0 : std::sin(x) / x) * 2.0 * cutoff * w);
    sum += h.back();
  }
  for (double& v : h) v /= sum;
  return h;
}

// Three 2x steps to 8x, each about 100 dB down in its stop band. The first
// sets the band: flat to 20 kHz and shut from 22.05 kHz, so the images of
// the sound never reach the curve, and what the curve makes above the band
// is gone before the rate comes down: nothing folds back. The later steps
// only have to keep the first one's images out, with room to spare.
const std::array<std::vector<double>, 3>& stages() {
  static const std::array<std::vector<double>, 3> kStages = {
      stageFilter(21025.0 / (2.0 * kRate), 140, 10.0),
      stageFilter(0.25, 15, 10.0),
      stageFilter(0.25, 9, 10.0),
  };
  return kStages;
}

// Twice the rate: the signal with a zero between samples, through h (at
// twice its gain, for the zeros). Each output sample takes only the taps
// that land on input samples: the even taps for the samples kept, the odd
// ones for those between. The input carries at least half of h's length
// in silence at both ends, so no tap reaches past it.
Signal up2(const Signal& x, const std::vector<double>& h) {
  const long half = long(h.size() / 2);
  std::vector<double> phase[2];
  for (long k = -half; k <= half; ++k) phase[(k + half) % 2].push_back(2.0 * h[std::size_t(k + half)]);
  Signal y(2 * x.size(), 0.0);
  for (long j = half; j + half < long(y.size()); ++j) {
    // Taps k = -half + p, -half + p + 2, ... read x[(j - k) / 2], falling.
    const std::vector<double>& taps = phase[(j + half) % 2];
    const double* in = x.data() + (j + half - (j + half) % 2) / 2;
    double acc = 0.0;
    for (std::size_t t = 0; t < taps.size(); ++t) acc += taps[t] * in[-long(t)];
    y[std::size_t(j)] = acc;
  }
  return y;
}

// Half the rate: through h, then every other sample. h is symmetric.
Signal down2(const Signal& v, const std::vector<double>& h) {
  const long half = long(h.size() / 2);
  const double* centre = h.data() + half;
  Signal y(v.size() / 2, 0.0);
  for (long m = (half + 1) / 2; 2 * m + half < long(v.size()); ++m) {
    const double* at = v.data() + 2 * m;
    double acc = centre[0] * at[0];
    for (long k = 1; k <= half; ++k) acc += centre[k] * (at[-k] + at[k]);
    y[std::size_t(m)] = acc;
  }
  return y;
}

// A signal at 8x the rate, made once and bent through the curve at any
// drive up to `maxDrive`. Only what the curve adds to the straight line
// goes back down through the filters, so the sound itself keeps its top
// octave untouched. Only the stretch where the curve bends at all is worked
// on: where |drive x| stays under 0.01, the curve is 130 dB under the
// sound's peak away from the line, and the sound is left as it is.
class Oversampled {
 public:
  Oversampled(const Signal& x, double maxDrive) : x_(x) {
    // Silence either side, past the first filter's reach (70 samples) and
    // the ringing it makes before the sound.
    std::size_t used = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::abs(maxDrive * x[i]) > kLinear) used = i + 1;
    }
    Signal up(used + 2 * kPad, 0.0);
    std::copy(x.begin(), x.begin() + long(used), up.begin() + long(kPad));
    for (const auto& h : stages()) up = up2(up, h);
    up_ = std::move(up);
  }

  // tanh(drive x) / drive.
  Signal saturated(double drive) const {
    Signal r(up_.size());
    for (std::size_t j = 0; j < r.size(); ++j) r[j] = std::tanh(drive * up_[j]) / drive - up_[j];
    for (auto h = stages().rbegin(); h != stages().rend(); ++h) r = down2(r, *h);
    Signal y = x_;
    for (std::size_t i = 0; i < y.size() && i + kPad < r.size(); ++i) y[i] += r[i + kPad];
    return y;
  }

 private:
  static constexpr std::size_t kPad = 160;
  static constexpr double kLinear = 0.01;
  Signal x_;
  Signal up_;
};

}  // namespace

void saturate(Signal& s, double drive) { s = Oversampled(s, drive).saturated(drive); }

// ---------------------------------------------------------------- filters

namespace {
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  void design(Filter type, double freq, double q, double gainDb) {
    const double f = std::clamp(freq, 5.0, 0.49 * kRate);
    const double w0 = 2.0 * kPi * f / kRate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    double a0 = 1.0 + alpha;
    switch (type) {
      case Filter::LowPass:
        b0 = (1.0 - cw) / 2.0;
        b1 = 1.0 - cw;
        b2 = b0;
        break;
      case Filter::HighPass:
        b0 = (1.0 + cw) / 2.0;
        b1 = -(1.0 + cw);
        b2 = b0;
        break;
      case Filter::BandPass:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        break;
      case Filter::Peak: {
        const double a = std::pow(10.0, gainDb / 40.0);
        b0 = 1.0 + alpha * a;
        b1 = -2.0 * cw;
        b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a;
        a1 = -2.0 * cw / a0;
        a2 = (1.0 - alpha / a) / a0;
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        return;
      }
    }
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
    b0 /= a0;
    b1 /= a0;
    b2 /= a0;
  }

  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};
}  // namespace

void biquad(Signal& s, Filter type, double freq, double q, double gainDb) {
  Biquad f;
  f.design(type, freq, q, gainDb);
  for (double& v : s) v = f.run(v);
}

void biquad(Signal& s, const BiquadCoefficients& c) {
  Biquad f;
  f.b0 = c.b0;
  f.b1 = c.b1;
  f.b2 = c.b2;
  f.a1 = c.a1;
  f.a2 = c.a2;
  for (double& v : s) v = f.run(v);
}

void sweptLowpass(Signal& s, const std::function<double(double)>& cutoff, double q) {
  Biquad f;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Redesigning every 16 samples is far below audible zipper rates.
    if (i % 16 == 0) {
      const double x1 = f.x1, x2 = f.x2, y1 = f.y1, y2 = f.y2;
      f.design(Filter::LowPass, cutoff(at(static_cast<int>(i))), q, 0.0);
      f.x1 = x1;
      f.x2 = x2;
      f.y1 = y1;
      f.y2 = y2;
    }
    s[i] = f.run(s[i]);
  }
}

void steepLowpass(Signal& s, double freq) {
  // The four pole pairs of an 8th-order Butterworth response.
  for (double q : {0.5098, 0.6013, 0.9000, 2.5629}) lowpass(s, freq, q);
}

void digitise(Signal& s, double rate, int bits, double smoothHz) {
  // The converter's input filter: nothing above half its rate gets in to
  // fold back.
  steepLowpass(s, 0.45 * rate);
  double peak = 0.0;
  for (double v : s) peak = std::max(peak, std::abs(v));
  if (peak == 0.0) return;
  // Mu-law companding, as the converters of those machines did, keeps the
  // quiet tails from turning into coarse steps.
  constexpr double kMu = 255.0;
  const double logMu = std::log1p(kMu);
  const double levels = std::ldexp(1.0, bits - 1) - 1.0;
  auto quantise = [&](double v) {
    const double x = std::clamp(v / peak, -1.0, 1.0);
    const double y = std::round(std::copysign(std::log1p(kMu * std::abs(x)) / logMu, x) * levels) / levels;
    return std::copysign(std::expm1(std::abs(y) * logMu) / kMu, y) * peak;
  };
  const double step = rate / kRate;
  double held = 0.0;
  double clock = 1.0;  // take the first sample at once
  for (double& v : s) {
    if (clock >= 1.0) {
      clock -= 1.0;
      held = quantise(v);
    }
    clock += step;
    v = held;
  }
  // The converter's output filter: the steps' images above half the rate
  // go, and the gentle roll-off gives the machine its top.
  steepLowpass(s, 0.45 * rate);
  lowpass(s, smoothHz, 0.6);
  lowpass(s, smoothHz * 1.3, 0.6);
}

Signal room(const Signal& dry, double size, double decay, double damp, double tail) {
  static constexpr int kComb[4] = {1087, 1223, 1361, 1499};
  static constexpr int kAllpass[2] = {347, 113};
  const std::size_t n = dry.size() + static_cast<std::size_t>(samples(tail));
  Signal sum(n, 0.0);
  for (int len : kComb) {
    const auto d = static_cast<std::size_t>(std::max(1.0, std::round(len * size)));
    Signal line(d, 0.0);
    double lp = 0.0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double in = i < dry.size() ? dry[i] : 0.0;
      const double out = line[pos];
      lp = out * (1.0 - damp) + lp * damp;
      line[pos] = in + lp * decay;
      pos = (pos + 1) % d;
      sum[i] += out * 0.25;
    }
  }
  for (int len : kAllpass) {
    const auto d = static_cast<std::size_t>(std::max(1.0, std::round(len * size)));
    Signal line(d, 0.0);
    std::size_t pos = 0;
    for (double& v : sum) {
      const double buf = line[pos];
      const double out = -v + buf;
      line[pos] = v + buf * 0.5;
      pos = (pos + 1) % d;
      v = out;
    }
  }
  return sum;
}

Signal metal(int n, const double (&freqs)[6]) {
  // Fixed, unrelated start phases: six squares that all flip together at
  // sample zero would give a spike no hardware has.
  static constexpr double kPhase[6] = {0.0, 0.37, 0.71, 0.13, 0.52, 0.89};
  Signal sum(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < 6; ++k) mixInto(sum, osc(n, Wave::Square, freqs[k], kPhase[k]), 1.0 / 6.0);
  return sum;
}

// ---------------------------------------------------------------- building blocks

std::function<double(double)> drop(double start, double end, double tau) {
  return [=](double t) { return end + (start - end) * std::exp(-t / tau); };
}

Signal partials(int n, Rng& rng, int count, double lo, double hi, double tauLow, double tauHigh) {
  Signal sum(static_cast<std::size_t>(n), 0.0);
  const double span = std::log(hi / lo);
  for (int k = 0; k < count; ++k) {
    const double pos = rng.uniform();
    const double f = lo * std::exp(span * pos);
    const double tau = tauLow * std::pow(tauHigh / tauLow, pos) * (0.7 + 0.6 * rng.uniform());
    const double phase = 2.0 * kPi * rng.uniform();
    const double amp = 0.6 + 0.4 * rng.uniform();
    // A rotating phasor costs one complex multiply per sample instead of a sin().
    const double w = 2.0 * kPi * f / kRate;
    const double cw = std::cos(w), sw = std::sin(w);
    double re = std::cos(phase), im = std::sin(phase);
    double a = amp;
    const double fall = std::exp(-1.0 / (tau * kRate));
    for (double& v : sum) {
      v += a * im;
      const double r2 = re * cw - im * sw;
      im = re * sw + im * cw;
      re = r2;
      a *= fall;
    }
  }
  scale(sum, 1.0 / std::sqrt(static_cast<double>(count)));
  return sum;
}

Signal modes(int n, const std::function<double(double)>& f0, const std::vector<Mode>& ms) {
  Signal sum(static_cast<std::size_t>(n), 0.0);
  for (const Mode& m : ms) {
    Signal s = osc(n, Wave::Sine, [&](double t) { return m.ratio * f0(t); });
    shape(s, [&](double t) { return expDecay(t, m.tau); });
    mixInto(sum, s, m.amp);
  }
  return sum;
}

Signal clapNoise(int n, Rng& rng, const std::vector<double>& times, const std::vector<double>& levels, double burstTau,
                 double tailStart, double tailTau) {
  Signal s = noise(n, rng);
  shape(s, [&](double t) {
    // Each hand is a fresh attack: the level jumps back up at every burst.
    double env = 0.0;
    for (std::size_t k = 0; k < times.size(); ++k) {
      if (t >= times[k]) env = std::max(env, levels[k] * expDecay(t - times[k], burstTau));
    }
    if (t >= tailStart) env = std::max(env, 0.55 * expDecay(t - tailStart, tailTau));
    return env;
  });
  return s;
}

// ---------------------------------------------------------------- finishing

namespace {
double peakOf(const Signal& s) {
  double peak = 0.0;
  for (double v : s) peak = std::max(peak, std::abs(v));
  return peak;
}
}  // namespace

void finish(Signal& s, double targetLufs) {
  blockDc(s);
  lift(s, targetLufs);
  settle(s, targetLufs);
}

void blockDc(Signal& s) {
  const double r = 1.0 - 2.0 * kPi * 5.0 / kRate;
  double xPrev = 0.0, yPrev = 0.0;
  for (double& v : s) {
    const double y = v - xPrev + r * yPrev;
    xPrev = v;
    yPrev = y;
    v = y;
  }
}

double lift(Signal& s, double targetLufs) {
  if (s.empty() || peakOf(s) == 0.0) return 0.0;
  auto shortfall = [&](const Signal& x) {
    return (targetLufs - loudness::momentaryMax(x, kRate)) - (level::kTruePeakDb - loudness::truePeak(x));
  };
  if (shortfall(s) <= 0.5) return 0.0;
  // The peak sits at `drive` on the curve: the sound becomes
  // tanh(c x) / c with c = drive / top, the same as before where it is quiet.
  const double top = peakOf(s);
  const double crest = loudness::crestFactor(s, kRate);
  const Oversampled over(s, kLiftMaxDrive / top);
  struct Try {
    double drive;
    Signal out;
    bool tooFlat, enough;
  };
  auto attempt = [&](double drive) {
    Try t{drive, over.saturated(drive / top), false, false};
    t.tooFlat = crest - loudness::crestFactor(t.out, kRate) > kLiftCrestDb;
    t.enough = shortfall(t.out) <= 0.3;
    return t;
  };
  // Both the crest lost and the loudness gained grow with the drive: the
  // drive wanted is the least that reaches the target, unless the crest
  // gives out first. Halving the bracket six times finds it to within 0.03.
  Try hi = attempt(kLiftMaxDrive);
  if (!hi.tooFlat && !hi.enough) {
    s = std::move(hi.out);
    return kLiftMaxDrive;
  }
  std::optional<Try> lo;
  double loDrive = 0.0;
  for (int step = 0; step < 6; ++step) {
    const double mid = 0.5 * (loDrive + hi.drive);
    Try t = attempt(mid);
    if (t.tooFlat || t.enough) {
      hi = std::move(t);
    } else {
      loDrive = mid;
      lo = std::move(t);
    }
  }
  // What reaches the target within the crest, or else the most the crest allows.
  if (hi.tooFlat && !lo) return 0.0;
  Try& chosen = hi.tooFlat ? *lo : hi;
  s = std::move(chosen.out);
  return chosen.drive;
}

void settle(Signal& s, double targetLufs) {
  if (s.size() < 4) {
    std::fill(s.begin(), s.end(), 0.0);
    return;
  }
  const double peak = peakOf(s);
  std::size_t end = 1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > peak * 1e-3) end = i + 1;
  }
  // The last 5 % is the fade; a sound that never got 60 dB down keeps its
  // whole length and shows as a cut tail in the sound tests.
  s.resize(std::min(s.size(), std::max<std::size_t>(64, end * 20 / 19 + 1)));
  const std::size_t n = s.size();

  const std::size_t fadeIn = std::min<std::size_t>(16, n / 4);
  for (std::size_t i = 0; i < fadeIn; ++i) s[i] *= 0.5 * (1.0 - std::cos(kPi * double(i) / double(fadeIn)));

  const std::size_t fadeOut = std::max<std::size_t>(2, n - std::min(end, n * 19 / 20));
  for (std::size_t j = 0; j < fadeOut; ++j) {
    s[n - fadeOut + j] *= 0.5 * (1.0 + std::cos(kPi * double(j) / double(fadeOut - 1)));
  }
  s[n - 1] = 0.0;

  // What little mean is left goes out as a Hann-shaped offset: zero at both
  // ends, so neither the fade-in nor the silent last sample moves.
  double sum = 0.0, wsum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::sin(kPi * double(i) / double(n - 1));
    sum += s[i];
    wsum += w * w;
  }
  const double c = sum / wsum;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = std::sin(kPi * double(i) / double(n - 1));
    s[i] -= c * w * w;
  }
  s[0] = 0.0;
  s[n - 1] = 0.0;

  if (peak == 0.0) return;
  const double toTarget = targetLufs - loudness::momentaryMax(s, kRate);
  const double toCeiling = level::kTruePeakDb - loudness::truePeak(s);
  scale(s, std::pow(10.0, std::min(toTarget, toCeiling) / 20.0));
}

std::vector<std::int16_t> toPcm16(const Signal& s) {
  std::vector<std::int16_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const long v = std::lround(s[i] * 32767.0);
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32767L, 32767L));
  }
  return out;
}

}  // namespace resgen::synth

#include "loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "synth.h"

namespace resgen::loudness {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The analog prototypes of the two stages, brought to any rate by the
// bilinear transform; at 48 kHz they give the published coefficients.
synth::BiquadCoefficients shelf(double rate) {
  const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
  const double k = std::tan(kPi * f0 / rate);
  const double vh = std::pow(10.0, gainDb / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

synth::BiquadCoefficients rlbHighPass(double rate) {
  const double f0 = 38.13547087602444, q = 0.5003270373238773;
  const double k = std::tan(kPi * f0 / rate);
  const double a0 = 1.0 + k / q + k * k;
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

double lufs(double meanSquare) {
  if (meanSquare <= 0.0) return -std::numeric_limits<double>::infinity();
  return -0.691 + 10.0 * std::log10(meanSquare);
}

// Mean squares of `k` in windows of `window` seconds starting every `hop`
// seconds, the last one reaching past the end.
std::vector<double> windowPowers(const std::vector<double>& k, double rate, double window, double hop) {
  std::vector<double> cumulative(k.size() + 1, 0.0);
  for (std::size_t i = 0; i < k.size(); ++i) cumulative[i + 1] = cumulative[i] + k[i] * k[i];
  const auto len = static_cast<std::size_t>(std::lround(window * rate));
  const auto step = static_cast<std::size_t>(std::lround(hop * rate));
  std::vector<double> powers;
  for (std::size_t start = 0; start < k.size() || start == 0; start += step) {
    const std::size_t end = std::min(start + len, k.size());
    powers.push_back((cumulative[end] - cumulative[start]) / double(len));
    if (start + len >= k.size()) break;
  }
  return powers;
}

}  // namespace

std::vector<double> kWeighted(const std::vector<double>& x, double rate) {
  std::vector<double> y = x;
  synth::biquad(y, shelf(rate));
  synth::biquad(y, rlbHighPass(rate));
  return y;
}

double momentaryMax(const std::vector<double>& x, double rate) {
  const std::vector<double> p = windowPowers(kWeighted(x, rate), rate, 0.4, 0.01);
  return lufs(*std::max_element(p.begin(), p.end()));
}

double integrated(const std::vector<double>& x, double rate) {
  const std::vector<double> p = windowPowers(kWeighted(x, rate), rate, 0.4, 0.1);
  auto gatedMean = [&](double gate) {
    double sum = 0.0;
    int count = 0;
    for (double v : p) {
      if (lufs(v) > gate) {
        sum += v;
        ++count;
      }
    }
    return count == 0 ? 0.0 : sum / count;
  };
  const double relative = lufs(gatedMean(-70.0)) - 10.0;
  return lufs(gatedMean(std::max(-70.0, relative)));
}

double truePeak(const std::vector<double>& x) {
  // Windowed-sinc interpolation at the three points between each pair of
  // samples: 16 taps either side, Blackman window.
  constexpr int kTaps = 16;
  constexpr int kOver = 4;
  double taps[kOver][2 * kTaps];
  for (int ph = 1; ph < kOver; ++ph) {
    const double frac = double(ph) / kOver;
    for (int j = 0; j < 2 * kTaps; ++j) {
      const double d = double(j - kTaps + 1) - frac;  // distance from the point to sample j
      const double sinc = std::sin(kPi * d) / (kPi * d);
      const double w = 0.42 + 0.5 * std::cos(kPi * d / kTaps) + 0.08 * std::cos(2.0 * kPi * d / kTaps);
      taps[ph][j] = sinc * w;
    }
  }
  const auto n = static_cast<long>(x.size());
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  // Between two samples both 12 dB under the sample peak, no audio signal
  // swings past that peak: only the stretches near the top are interpolated.
  const double worth = 0.25 * peak;
  for (long i = 0; i + 1 < n; ++i) {
    if (std::max(std::abs(x[static_cast<std::size_t>(i)]), std::abs(x[static_cast<std::size_t>(i + 1)])) < worth) {
      continue;
    }
    for (int ph = 1; ph < kOver; ++ph) {
      double v = 0.0;
      for (int j = 0; j < 2 * kTaps; ++j) {
        const long at = i + j - kTaps + 1;
        if (at >= 0 && at < n) v += taps[ph][j] * x[static_cast<std::size_t>(at)];
      }
      peak = std::max(peak, std::abs(v));
    }
  }
  return peak > 0.0 ? 20.0 * std::log10(peak) : -std::numeric_limits<double>::infinity();
}

double crestFactor(const std::vector<double>& x, double rate) {
  const std::vector<double> p = windowPowers(x, rate, 0.4, 0.01);
  const double loudest = *std::max_element(p.begin(), p.end());
  if (loudest <= 0.0) return 0.0;
  return truePeak(x) - 10.0 * std::log10(loudest);
}

}  // namespace resgen::loudness

#include "platform/audio/decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plat::audio {

namespace {

// Zeroth-order modified Bessel function, for the Kaiser window.
double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 30; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

}  // namespace

std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate) {
  if (fromRate == toRate || in.empty()) return in;
  // Cut off below the lower Nyquist frequency; 32 zero crossings each side
  // under a Kaiser window (beta 8.6) keep images under about -90 dB. The
  // kernel is tabulated once per call and read with linear interpolation.
  constexpr int kHalfTaps = 32;
  constexpr int kTableSteps = 512;  // per zero crossing
  constexpr double kBeta = 8.6;
  std::vector<double> kernel(kHalfTaps * kTableSteps + 2, 0.0);
  const double i0Beta = besselI0(kBeta);
  for (std::size_t i = 0; i + 1 < kernel.size(); ++i) {
    const double x = static_cast<double>(i) / kTableSteps;
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double w = x / kHalfTaps;
    kernel[i] = w >= 1 ? 0.0 : sinc * besselI0(kBeta * std::sqrt(1 - w * w)) / i0Beta;
  }
  auto tap = [&](double x) {
    const double pos = std::abs(x) * kTableSteps;
    const auto i = static_cast<std::size_t>(pos);
    if (i + 1 >= kernel.size()) return 0.0;
    const double frac = pos - static_cast<double>(i);
    return kernel[i] + (kernel[i + 1] - kernel[i]) * frac;
  };

  const double ratio = toRate / fromRate;
  const double cutoff = std::min(1.0, ratio) * 0.95;
  const double reach = kHalfTaps / cutoff;
  const auto outLength = static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio));
  const auto last = static_cast<std::int64_t>(in.size()) - 1;
  std::vector<float> out(outLength);
  for (std::size_t n = 0; n < outLength; ++n) {
    const double centre = static_cast<double>(n) / ratio;
    const auto from = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre - reach)), 0);
    const auto to = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(centre + reach)), last);
    double acc = 0;
    for (std::int64_t k = from; k <= to; ++k)
      acc += in[static_cast<std::size_t>(k)] * tap((static_cast<double>(k) - centre) * cutoff);
    out[n] = static_cast<float>(acc * cutoff);
  }
  return out;
}

Decoded decodeSoundFile(const std::filesystem::path& file, double targetRate) {
  Decoded result;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    result.error = "no sound file " + file.string();
    return result;
  }
  SF_INFO info{};
  SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
  if (!sf) {
    result.error = "cannot read " + file.string() + ": " + sf_strerror(nullptr);
    return result;
  }
  // Sounds are at most a few seconds; refuse anything absurd rather than
  // allocate without bound.
  constexpr sf_count_t kMaxFrames = 60 * 192000;
  if (info.channels < 1 || info.frames <= 0 || info.frames > kMaxFrames || info.samplerate <= 0) {
    sf_close(sf);
    result.error = "unusable sound file " + file.string();
    return result;
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_float(sf, interleaved.data(), info.frames);
  sf_close(sf);
  if (got <= 0) {
    result.error = "cannot read the samples of " + file.string();
    return result;
  }
  std::vector<float> mono(static_cast<std::size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    float sum = 0;
    for (int ch = 0; ch < info.channels; ++ch) sum += interleaved[static_cast<std::size_t>(i * info.channels + ch)];
    mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(info.channels);
  }
  result.samples = resample(mono, info.samplerate, targetRate);
  return result;
}

}  // namespace plat::audio

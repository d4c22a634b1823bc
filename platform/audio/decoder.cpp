#include "platform/audio/decoder.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace plat::audio {

std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate) {
  if (fromRate == toRate || in.empty()) return in;
  // libsoxr at very high quality, in one go: the whole sound is at hand, and
  // the result is aligned with the input (the filter's delay taken out).
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * toRate / fromRate)));
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  std::size_t done = 0;
  const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                                          &done, nullptr, &quality, nullptr);
  if (error) return {};
  out.resize(done);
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
  if (result.samples.empty()) result.error = "cannot convert the rate of " + file.string();
  return result;
}

}  // namespace plat::audio

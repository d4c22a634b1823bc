#include "platform/audio/decoder.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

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

namespace {

// Sounds are at most a few seconds. Anything far larger is refused from its
// header, before a sample is read, so a huge or many-channel file costs
// neither the memory nor the time: at most 60 s at 192 kHz of result, and
// 64 MB of samples (frames x channels, as floats) read.
constexpr sf_count_t kMaxFrames = 60 * 192000;
constexpr sf_count_t kMaxSamples = 16 * 1024 * 1024;
// Read a block at a time and mixed down as it comes: memory for the mono
// sound and one block, whatever the number of channels.
constexpr sf_count_t kBlockSamples = 64 * 1024;

struct CloseSndfile {
  void operator()(SNDFILE* sf) const { sf_close(sf); }
};

Decoded decode(const std::filesystem::path& file, double targetRate) {
  Decoded result;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    result.error = "no sound file " + file.string();
    return result;
  }
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, CloseSndfile> sf(sf_open(file.c_str(), SFM_READ, &info));
  if (!sf) {
    result.error = "cannot read " + file.string() + ": " + sf_strerror(nullptr);
    return result;
  }
  if (info.channels < 1 || info.frames <= 0 || info.samplerate <= 0 || info.frames > kMaxSamples / info.channels ||
      static_cast<double>(info.frames) * targetRate / info.samplerate > kMaxFrames) {
    result.error = "unusable sound file " + file.string() + " (" + std::to_string(info.frames) + " frames of " +
                   std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) + " Hz)";
    return result;
  }
  const sf_count_t blockFrames = std::max<sf_count_t>(1, kBlockSamples / info.channels);
  std::vector<float> block(static_cast<std::size_t>(blockFrames * info.channels));
  std::vector<float> mono;
  mono.reserve(static_cast<std::size_t>(info.frames));
  const auto channels = static_cast<std::size_t>(info.channels);
  for (sf_count_t left = info.frames; left > 0;) {
    const sf_count_t got = sf_readf_float(sf.get(), block.data(), std::min(blockFrames, left));
    if (got <= 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
      float sum = 0;
      for (std::size_t ch = 0; ch < channels; ++ch) sum += block[i * channels + ch];
      mono.push_back(sum / static_cast<float>(channels));
    }
    left -= got;
  }
  if (mono.empty()) {
    result.error = "cannot read the samples of " + file.string();
    return result;
  }
  result.samples = resample(mono, info.samplerate, targetRate);
  if (result.samples.empty()) result.error = "cannot convert the rate of " + file.string();
  return result;
}

}  // namespace

Decoded decodeSoundFile(const std::filesystem::path& file, double targetRate) {
  try {
    return decode(file, targetRate);
  } catch (const std::exception& e) {
    // Out of memory, most likely: this file fails, the program goes on.
    return {{}, "cannot decode " + file.string() + ": " + e.what()};
  }
}

}  // namespace plat::audio

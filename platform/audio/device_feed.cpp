#include "platform/audio/device_feed.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plat::audio {

namespace {

// libsoxr allocates while its buffers grow to their working size, within
// the first few tenths of a second of sound; they are grown here, on the
// opening thread, by this much silence.
constexpr double kWarmUpSeconds = 1.0;

}  // namespace

DeviceFeed::DeviceFeed(Mixer& mixer, const ClockSource& clock, double deviceRate, int framesPerBuffer)
    : mixer_(mixer),
      systemClock_(clock),
      deviceRate_(deviceRate),
      framesPerBuffer_(framesPerBuffer),
      clock_(mixer.sampleRate(),
             std::max(1, static_cast<int>(std::lround(framesPerBuffer * mixer.sampleRate() / deviceRate)))) {
  if (deviceRate == mixer.sampleRate()) return;
  // High quality, with the smallest blocks its transforms take: what it
  // holds back, which the placement lead must cover, stays under 10 ms at
  // 48 kHz (at its default sizes, twice that).
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  runtime.log2_min_dft_size = 8;
  runtime.log2_large_dft_size = 8;
  soxr_error_t error = nullptr;
  resampler_ = soxr_create(mixer.sampleRate(), deviceRate, 2, &error, &io, &quality, &runtime);
  if (error || !resampler_) {
    soxr_delete(resampler_);
    resampler_ = nullptr;
    throw std::runtime_error("no resampler to " + std::to_string(std::lround(deviceRate)) +
                             " Hz: " + soxr_strerror(error));
  }
  const double ratio = deviceRate / mixer.sampleRate();
  // Room for a callback and for what the resampler gives in a burst (it
  // works in transform blocks: a few hundred frames at once, none between).
  const int capacity = framesPerBuffer + 32 * kBlockFrames * static_cast<int>(std::ceil(ratio));
  block_.assign(2 * static_cast<std::size_t>(kBlockFrames), 0.0f);
  pending_.assign(2 * static_cast<std::size_t>(capacity), 0.0f);
  // More blocks than that in one callback and the resampler is holding
  // everything back: it has failed.
  maxBlocksPerCall_ = static_cast<int>(capacity / (kBlockFrames * ratio)) + 1;

  std::vector<float> discard(2 * static_cast<std::size_t>(framesPerBuffer));
  double mostAhead = 0;
  const auto warmCallbacks = static_cast<int>(std::ceil(kWarmUpSeconds * deviceRate / framesPerBuffer));
  for (int i = 0; i < warmCallbacks; ++i) {
    convert(discard.data(), framesPerBuffer, false);
    warmDeviceFrames_ += framesPerBuffer;
    // Rendered beyond the frames handed over: what the resampler holds
    // back, and what it gave beyond this callback's frames.
    mostAhead = std::max(mostAhead, soxr_delay(resampler_) + pendingFrames_);
  }
  if (failed())
    throw std::runtime_error("the resampler to " + std::to_string(std::lround(deviceRate)) + " Hz gave nothing");
  conversionLeadNs_ = static_cast<Nanos>((mostAhead + kBlockFrames * ratio) * 1e9 / deviceRate);
}

DeviceFeed::~DeviceFeed() { soxr_delete(resampler_); }

std::int64_t DeviceFeed::mixerFrameOf(std::int64_t deviceFrame) const {
  // The resampler's output is aligned with its input: device frame k of its
  // output is mixer frame k * mixer rate / device rate of its input.
  return firstMixerFrame_ - warmMixerFrames_ +
         std::llround(static_cast<double>(warmDeviceFrames_ + deviceFrame) * mixer_.sampleRate() / deviceRate_);
}

void DeviceFeed::start() {
  firstMixerFrame_ = mixer_.renderedFrames();
  deviceFrames_ = 0;
  const Nanos now = systemClock_.now();
  mixer_.streamClock().carryOn(now, mixerFrameOf(0), 1e9 / mixer_.sampleRate());
  clock_.seed(mixer_.streamClock().read());
  lastCallbackNs_.store(now, std::memory_order_relaxed);
}

void DeviceFeed::render(float* out, int frames) {
  const std::int64_t first = mixerFrameOf(deviceFrames_);
  deviceFrames_ += frames;
  const auto mixerFrames = static_cast<int>(mixerFrameOf(deviceFrames_) - first);
  const Nanos now = systemClock_.now();
  lastCallbackNs_.store(now, std::memory_order_relaxed);
  if (holdNoticed_.exchange(false, std::memory_order_acq_rel)) clock_.reanchorAtNextUpdate();
  // Started again after a stall: the frames from here on are heard that
  // much later, and so would every sound placed on them and not begun yet.
  // They move the other way and keep their time, or are dropped if that
  // has passed (the mixer's one rule).
  const int restarts = clock_.restarts();
  const Anchor anchor = clock_.update(now, first, mixerFrames);
  if (clock_.restarts() > restarts)
    mixer_.streamClock().publishShifted(
        anchor, mixer_.shiftPending(std::llround(clock_.lastJumpNs() * mixer_.sampleRate() * 1e-9)));
  else mixer_.streamClock().publish(anchor);
  if (!resampler_) {
    mixer_.render(out, frames);
    return;
  }
  for (int done = 0; done < frames;) {
    const int part = std::min(frames - done, framesPerBuffer_);
    convert(out + 2 * static_cast<std::ptrdiff_t>(done), part, true);
    done += part;
  }
}

void DeviceFeed::convert(float* out, int frames, bool fromMixer) {
  const int capacity = static_cast<int>(pending_.size() / 2);
  for (int blocks = 0; pendingFrames_ < frames; ++blocks) {
    if (blocks == maxBlocksPerCall_) {
      failed_.store(true, std::memory_order_relaxed);
      std::fill(pending_.begin() + 2 * pendingFrames_, pending_.begin() + 2 * frames, 0.0f);
      pendingFrames_ = frames;
      break;
    }
    if (fromMixer) mixer_.render(block_.data(), kBlockFrames);
    else warmMixerFrames_ += kBlockFrames;
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(resampler_, block_.data(), kBlockFrames, &used, pending_.data() + 2 * pendingFrames_,
                 static_cast<std::size_t>(capacity - pendingFrames_), &made);
    pendingFrames_ += static_cast<int>(made);
  }
  std::copy_n(pending_.begin(), 2 * frames, out);
  pendingFrames_ -= frames;
  std::memmove(pending_.data(), pending_.data() + 2 * frames,
               2 * sizeof(float) * static_cast<std::size_t>(pendingFrames_));
}

}  // namespace plat::audio

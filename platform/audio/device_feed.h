#pragma once
// The mixer as a real-time device's callback takes it: frames at the
// device's rate, and the stream clock's anchor at every callback. The mixer
// runs at the store's rate, so no sound is converted; a device that runs at
// another (a JACK server at 48 kHz, an ALSA device that prefers it) gets
// the mixer's blocks converted by libsoxr on their way out. The stream
// clock stays in mixer frames: the anchor of a callback is the mixer frame
// that its first device frame plays, and the resampler's delay lies between
// the frames the mixer has rendered and that one.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/timeline.h"

struct soxr;

namespace plat::audio {

class DeviceFeed {
 public:
  // On the thread that opens the device, before its first callback: makes
  // every buffer and, at another rate than the mixer's, runs a second of
  // silence through the resampler, whose own buffers grow only while it
  // starts. `framesPerBuffer`: the device frames a callback asks for.
  // Throws std::runtime_error if libsoxr cannot convert to this rate.
  DeviceFeed(Mixer& mixer, const ClockSource& clock, double deviceRate, int framesPerBuffer);
  ~DeviceFeed();
  DeviceFeed(const DeviceFeed&) = delete;
  DeviceFeed& operator=(const DeviceFeed&) = delete;

  // Before the first callback, whatever rendered the mixer before having
  // stopped: the device's first frames play the mixer's next ones, and
  // stream time carries on from where it stands.
  void start();
  // The device's thread, at each callback: publishes the anchor of the
  // callback's first frame and renders `frames` interleaved stereo device
  // frames into `out`. Never locks, allocates, logs or waits.
  void render(float* out, int frames);
  // The device's thread: the device said it ran dry before this callback.
  void reanchorAtNextCallback() { clock_.reanchorAtNextUpdate(); }
  // Any thread: the watcher found the device held (no callback for longer
  // than the lead); the next callback anchors the stream where it comes.
  void noticeHold() { holdNoticed_.store(true, std::memory_order_release); }

  // How much further ahead of the device frame being played the mixer has
  // rendered, beyond the device's own buffer: the resampler's delay and a
  // block. Zero at the mixer's rate. The placement lead adds it.
  Nanos conversionLeadNs() const { return conversionLeadNs_; }
  bool converts() const { return resampler_ != nullptr; }
  // True once the resampler stopped giving frames (any thread): the device
  // then plays silence and the output counts as lost.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // When the device last called back, or start() if it has not (any
  // thread; 0 before start()).
  Nanos lastCallbackNs() const { return lastCallbackNs_.load(std::memory_order_relaxed); }

 private:
  // The mixer frame that device frame `deviceFrame` (counted from start())
  // plays, to the nearest frame.
  std::int64_t mixerFrameOf(std::int64_t deviceFrame) const;
  // Device frames out of the resampler into `out`, from the mixer or, while
  // it starts, from silence; at most the frames of a callback.
  void convert(float* out, int frames, bool fromMixer);

  // The mixer is rendered into the resampler in blocks of this many frames.
  static constexpr int kBlockFrames = 64;

  Mixer& mixer_;
  const ClockSource& systemClock_;
  double deviceRate_;
  int framesPerBuffer_;
  CallbackClock clock_;
  soxr* resampler_ = nullptr;
  std::vector<float> block_;    // one mixer block, interleaved stereo
  std::vector<float> pending_;  // resampled frames not yet handed over
  int pendingFrames_ = 0;
  int maxBlocksPerCall_ = 0;
  // The silence that started the resampler: the mixer frames it stands for
  // and the device frames it gave, which the device never plays. They keep
  // the device frame of every mixer frame where the resampler puts it.
  std::int64_t warmMixerFrames_ = 0;
  std::int64_t warmDeviceFrames_ = 0;
  std::int64_t firstMixerFrame_ = 0;
  std::int64_t deviceFrames_ = 0;
  Nanos conversionLeadNs_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<bool> holdNoticed_{false};
  std::atomic<Nanos> lastCallbackNs_{0};
};

}  // namespace plat::audio

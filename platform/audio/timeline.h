#pragma once
// Where the audio stream's frames lie on the platform clock. The audio thread
// publishes an anchor (a frame and the clock time at which it is rendered);
// the event loop reads it to turn an event's time into a frame. Published
// through a sequence lock of atomics: the audio thread never waits.

#include <atomic>
#include <cstdint>

namespace plat::audio {

struct Anchor {
  std::int64_t frame = 0;
  std::int64_t timeNs = 0;
};

class Timeline {
 public:
  explicit Timeline(double sampleRate) : rate_(sampleRate) {}

  double sampleRate() const { return rate_; }

  // Audio thread (or the one thread of an offline output).
  void publish(Anchor anchor);
  // Any thread.
  Anchor read() const;

  // The frame at which a moment of the clock is rendered, to the nearest
  // frame.
  std::int64_t frameAt(std::int64_t timeNs) const;

 private:
  double rate_;
  std::atomic<std::uint32_t> seq_{0};
  std::atomic<std::int64_t> frame_{0};
  std::atomic<std::int64_t> timeNs_{0};
};

// Filters the callback times of a real-time stream into a steady anchor: a
// second-order delay-locked loop, so that the wake-up jitter of the audio
// thread does not move the frame grid that steps are placed on.
class CallbackClock {
 public:
  CallbackClock(double sampleRate, int framesPerBuffer, double bandwidthHz = 0.05);
  // Called at each callback with the clock time, the first frame it renders
  // and how many; answers the filtered time of that first frame.
  std::int64_t update(std::int64_t nowNs, std::int64_t frame, int frames);

 private:
  double nominalNsPerFrame_;
  double periodNs_;
  double b_, c_;
  bool started_ = false;
  double t0_ = 0, t1_ = 0, nsPerFrame_ = 0;
  std::int64_t nextFrame_ = 0;
};

}  // namespace plat::audio

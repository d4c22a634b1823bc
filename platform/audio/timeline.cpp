#include "platform/audio/timeline.h"

#include <cmath>
#include <numbers>

namespace plat::audio {

void Timeline::publish(Anchor anchor) {
  const std::uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  frame_.store(anchor.frame, std::memory_order_relaxed);
  timeNs_.store(anchor.timeNs, std::memory_order_relaxed);
  seq_.store(s + 2, std::memory_order_release);
}

Anchor Timeline::read() const {
  for (;;) {
    const std::uint32_t s1 = seq_.load(std::memory_order_acquire);
    if (s1 & 1u) continue;
    Anchor a{frame_.load(std::memory_order_relaxed), timeNs_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == s1) return a;
  }
}

std::int64_t Timeline::frameAt(std::int64_t timeNs) const {
  const Anchor a = read();
  return a.frame + std::llround(static_cast<double>(timeNs - a.timeNs) * rate_ * 1e-9);
}

CallbackClock::CallbackClock(double sampleRate, int framesPerBuffer, double bandwidthHz)
    : nominalNsPerFrame_(1e9 / sampleRate), periodNs_(framesPerBuffer * 1e9 / sampleRate) {
  const double omega = 2 * std::numbers::pi * bandwidthHz * periodNs_ * 1e-9;
  b_ = std::sqrt(2.0) * omega;
  c_ = omega * omega;
}

std::int64_t CallbackClock::update(std::int64_t nowNs, std::int64_t frame, int frames) {
  const double now = static_cast<double>(nowNs);
  const double e = now - t1_;
  // A first call, a jump in the frames, or a gap the filter cannot follow
  // (an overrun, a stalled device): start again from the measured time.
  if (!started_ || frame != nextFrame_ || std::abs(e) > 20 * periodNs_) {
    started_ = true;
    nsPerFrame_ = nominalNsPerFrame_;
    t0_ = now;
    t1_ = now + frames * nsPerFrame_;
  } else {
    t0_ = t1_;
    t1_ += b_ * e + frames * nsPerFrame_;
    nsPerFrame_ += c_ * e / frames;
  }
  nextFrame_ = frame + frames;
  return static_cast<std::int64_t>(t0_);
}

}  // namespace plat::audio

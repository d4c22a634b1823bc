#include "platform/audio/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace plat::audio {

void StreamClock::publish(const Anchor& anchor) {
  const std::uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  frame_.store(anchor.frame, std::memory_order_relaxed);
  systemNs_.store(anchor.systemNs, std::memory_order_relaxed);
  nsPerFrame_.store(anchor.nsPerFrame, std::memory_order_relaxed);
  frameOffset_.store(anchor.frameOffset, std::memory_order_relaxed);
  seq_.store(s + 2, std::memory_order_release);
}

Anchor StreamClock::read() const {
  for (;;) {
    const std::uint32_t s1 = seq_.load(std::memory_order_acquire);
    if (s1 & 1u) continue;
    Anchor a{frame_.load(std::memory_order_relaxed), systemNs_.load(std::memory_order_relaxed),
             nsPerFrame_.load(std::memory_order_relaxed), frameOffset_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) == s1) return a;
  }
}

double StreamClock::streamFramesAt(const Anchor& a, Nanos systemNs, double rate) {
  const double nsPerFrame = a.nsPerFrame > 0 ? a.nsPerFrame : 1e9 / rate;
  return static_cast<double>(a.frame + a.frameOffset) + static_cast<double>(systemNs - a.systemNs) / nsPerFrame;
}

Nanos StreamClock::streamTimeAt(Nanos systemNs) const {
  return static_cast<Nanos>(std::llround(streamFramesAt(read(), systemNs, rate_) * 1e9 / rate_));
}

std::int64_t StreamClock::frameAt(Nanos streamNs) const {
  return std::llround(static_cast<double>(streamNs) * rate_ * 1e-9) - read().frameOffset;
}

Anchor StreamClock::continueAt(Nanos systemNs, std::int64_t frame, double nsPerFrame) const {
  const Anchor last = read();
  if (last.systemNs == 0 && last.nsPerFrame == 0) return Anchor{frame, systemNs, nsPerFrame, -frame};
  const std::int64_t streamFrame = std::llround(streamFramesAt(last, systemNs, rate_));
  return Anchor{frame, systemNs, nsPerFrame, streamFrame - frame};
}

Anchor StreamClock::standingAt(Nanos systemNs, std::int64_t frame) const {
  const Anchor moving = continueAt(systemNs, frame, 1e9 / rate_);
  // Stream time is frame + offset + elapsed / nsPerFrame: with an infinite
  // length of frame nothing elapses.
  return Anchor{frame, systemNs, std::numeric_limits<double>::infinity(), moving.frameOffset};
}

SteadyFrames::SteadyFrames(const StreamClock& clock, Nanos startNs, std::int64_t firstFrame)
    : startNs_(startNs),
      first_(firstFrame),
      nsPerFrame_(1e9 / clock.sampleRate()),
      frameOffset_(clock.continueAt(startNs, firstFrame, nsPerFrame_).frameOffset) {}

Nanos SteadyFrames::dueNs(std::int64_t frame) const {
  return startNs_ + static_cast<Nanos>(static_cast<double>(frame - first_) * nsPerFrame_);
}

ServerClock::ServerClock(double sampleRate, double bandwidthHz, double holdMs)
    : nominalNsPerFrame_(1e9 / sampleRate),
      nominalFramesPerMs_(sampleRate / 1000),
      bandwidthHz_(bandwidthHz),
      holdFrames_(holdMs * nominalFramesPerMs_) {}

Anchor ServerClock::update(const StreamClock& stream, std::int64_t nowNs, std::int64_t reportedFrame,
                           bool sinkMayBeLate) {
  const auto frame = static_cast<double>(reportedFrame);
  const double dt = static_cast<double>(nowNs - lastNs_);
  const double predicted = position_ + dt * framesPerNs_;
  const double e = frame - predicted;
  // A report no newer than the last one believed tells nothing new, and
  // moves nothing.
  if (started_ && !reanchor_ && dt <= 0) return anchor();
  constexpr std::int64_t kLateSinkForNs = 1'000'000'000;
  if (sinkMayBeLate && started_ && !reanchor_ && std::abs(e) > holdFrames_) {
    if (lateSinceNs_ < 0) lateSinceNs_ = nowNs;
    if (nowNs - lateSinceNs_ < kLateSinkForNs) return anchor();
  } else {
    lateSinceNs_ = -1;
  }
  const bool confirmed = holding_ && std::abs(e - heldError_) <= holdFrames_;
  if (started_ && !reanchor_ && std::abs(e) > holdFrames_ && !confirmed) {
    // Far off, and nothing yet says the stream moved: hold it (in place of
    // one held before, which this one contradicts); the clock runs on as it
    // was.
    holding_ = true;
    heldError_ = e;
    return anchor();
  }
  // Either the held report is confirmed, or this one contradicts it.
  holding_ = false;
  if (confirmed && !reanchor_) ++jumps_;
  if (!started_ || reanchor_ || confirmed) {
    // Stream time carries on from the anchor published last; the rate
    // learnt so far is kept.
    if (!started_) {
      framesPerNs_ = 1 / nominalNsPerFrame_;
    } else {
      ++reanchors_;
      lastJumpFrames_ = -e;
    }
    started_ = true;
    reanchor_ = false;
    const auto whole = std::llround(frame);
    frameOffset_ = stream.continueAt(nowNs, whole, 1 / framesPerNs_).frameOffset;
    position_ = static_cast<double>(whole);
  } else {
    // The loop's gains for the time since the last report, but never those
    // of more than kLoopSpanNs: they grow with the span, and past about a
    // third of a second the loop would overshoot by more than the error and
    // swing ever wider. Reports come further apart where a late sink's are
    // passed over or a server cannot say where the stream is.
    constexpr double kLoopSpanNs = 200e6;
    const double omega = 2 * std::numbers::pi * bandwidthHz_ * std::min(dt, kLoopSpanNs) * 1e-9;
    position_ = predicted + std::sqrt(2.0) * omega * e;
    framesPerNs_ += omega * omega * e / dt;
  }
  lastNs_ = nowNs;
  return anchor();
}

Anchor ServerClock::anchor() const {
  const auto whole = static_cast<std::int64_t>(std::floor(position_));
  const double nsPerFrame = 1 / framesPerNs_;
  return Anchor{whole, lastNs_ - static_cast<std::int64_t>((position_ - static_cast<double>(whole)) * nsPerFrame),
                nsPerFrame, frameOffset_};
}

Nanos AudioClock::now() const {
  const Nanos t = stream_.streamTimeAt(system_.now());
  // An anchor that moved back a little must not make time run backwards.
  Nanos last = last_.load(std::memory_order_relaxed);
  while (t > last && !last_.compare_exchange_weak(last, t, std::memory_order_relaxed)) {
  }
  return std::max(t, last);
}

CallbackClock::CallbackClock(double sampleRate, int framesPerBuffer, double bandwidthHz)
    : nominalNsPerFrame_(1e9 / sampleRate), periodNs_(framesPerBuffer * 1e9 / sampleRate) {
  const double omega = 2 * std::numbers::pi * bandwidthHz * periodNs_ * 1e-9;
  b_ = std::sqrt(2.0) * omega;
  c_ = omega * omega;
}

Anchor CallbackClock::update(std::int64_t nowNs, std::int64_t frame, int frames) {
  const double now = static_cast<double>(nowNs);
  const double e = now - t1_;
  // A first call, a jump in the frames, or a gap the filter cannot follow
  // (a stalled device): start again from the measured time.
  if (!started_ || reanchor_ || frame != nextFrame_ || std::abs(e) > 100 * periodNs_) {
    // Stream time carries on from where the last anchor puts it now: the
    // frames that a stalled device did not take are skipped, not replayed.
    const double rate = 1e9 / nominalNsPerFrame_;
    last_.frameOffset = std::llround(StreamClock::streamFramesAt(last_, nowNs, rate)) - frame;
    // The rate learnt so far is kept.
    if (!started_) nsPerFrame_ = nominalNsPerFrame_;
    started_ = true;
    reanchor_ = false;
    t0_ = now;
    t1_ = now + frames * nsPerFrame_;
  } else {
    t0_ = t1_;
    t1_ += b_ * e + frames * nsPerFrame_;
    nsPerFrame_ += c_ * e / frames;
  }
  nextFrame_ = frame + frames;
  last_ = Anchor{frame, static_cast<std::int64_t>(t0_), nsPerFrame_, last_.frameOffset};
  return last_;
}

}  // namespace plat::audio

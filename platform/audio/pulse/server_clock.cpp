#include "platform/audio/pulse/server_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plat::audio {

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

}  // namespace plat::audio

/*
 * Turns device callback times into a running stream time and reads it back through the system
 * clock. CallbackClock smooths callback times into anchors, StreamClock hands the latest anchor
 * across threads, and AudioClock extends it to the present. Stream frames are the output's frames
 * plus the anchor's offset, so a restart or a change of output alters the offset and stream time
 * carries on. Only one thread at a time may publish, since the sequence count is raised by a plain
 * load and store.
 */
#include "platform/audio/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace plat::audio {

void StreamClock::publish(const Anchor& anchor) { publishShifted(anchor, epoch_.load(std::memory_order_relaxed)); }

void StreamClock::publishShifted(const Anchor& anchor, std::uint32_t epoch) {
  const std::uint32_t s = seq_.load(std::memory_order_relaxed);
  seq_.store(s + 1, std::memory_order_relaxed);
  // The odd count marks a write under way, and this fence keeps the field stores from being seen
  // without it. The closing release store then shows the fields along with the even count.
  std::atomic_thread_fence(std::memory_order_release);
  frame_.store(anchor.frame, std::memory_order_relaxed);
  systemNs_.store(anchor.systemNs, std::memory_order_relaxed);
  nsPerFrame_.store(anchor.nsPerFrame, std::memory_order_relaxed);
  frameOffset_.store(anchor.frameOffset, std::memory_order_relaxed);
  epoch_.store(epoch, std::memory_order_relaxed);
  seq_.store(s + 2, std::memory_order_release);
}

Anchor StreamClock::readWithEpoch(std::uint32_t& epoch) const {
  for (;;) {
    const std::uint32_t s1 = seq_.load(std::memory_order_acquire);
    if (s1 & 1u) continue;
    Anchor a{frame_.load(std::memory_order_relaxed), systemNs_.load(std::memory_order_relaxed),
             nsPerFrame_.load(std::memory_order_relaxed), frameOffset_.load(std::memory_order_relaxed)};
    epoch = epoch_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An unchanged count means no write overlapped the loads; otherwise the copy may mix two
    // anchors and is read again.
    if (seq_.load(std::memory_order_relaxed) == s1) return a;
  }
}

Anchor StreamClock::read() const {
  std::uint32_t epoch = 0;
  return readWithEpoch(epoch);
}

double StreamClock::streamFramesAt(const Anchor& a, Nanos systemNs, double rate) {
  // An anchor without a frame length takes the nominal one, 20833.3 ns at 48000 Hz.
  const double nsPerFrame = a.nsPerFrame > 0 ? a.nsPerFrame : 1e9 / rate;
  return static_cast<double>(a.frame + a.frameOffset) + static_cast<double>(systemNs - a.systemNs) / nsPerFrame;
}

Nanos StreamClock::streamTimeAt(Nanos systemNs) const {
  return static_cast<Nanos>(std::llround(streamFramesAt(read(), systemNs, rate_) * 1e9 / rate_));
}

StreamClock::Placed StreamClock::place(Nanos streamNs) const {
  std::uint32_t epoch = 0;
  const Anchor a = readWithEpoch(epoch);
  // Offset and epoch must come from one snapshot. At 48000 Hz, 1 s with an offset of 4800 gives
  // frame 43200.
  return {std::llround(static_cast<double>(streamNs) * rate_ * 1e-9) - a.frameOffset, epoch};
}

Anchor StreamClock::continueAt(Nanos systemNs, std::int64_t frame, double nsPerFrame) const {
  const Anchor last = read();
  // Nothing is published yet: the offset -frame makes this moment stream frame 0.
  if (last.systemNs == 0 && last.nsPerFrame == 0) return Anchor{frame, systemNs, nsPerFrame, -frame};
  const std::int64_t streamFrame = std::llround(streamFramesAt(last, systemNs, rate_));
  // With the stream at 2000 and the new output at frame 500, the offset becomes 1500.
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
  // Reckoned from the start each time, so rounding does not add up from frame to frame.
  return startNs_ + static_cast<Nanos>(static_cast<double>(frame - first_) * nsPerFrame_);
}

Nanos AudioClock::now() const {
  const Nanos t = stream_.streamTimeAt(system_.now());
  // An anchor that moved back a little must not make time run backwards.
  Nanos last = last_.load(std::memory_order_relaxed);
  // A failed exchange reloads last, so the loop ends once t is stored or a time at least as late
  // is found there.
  while (t > last && !last_.compare_exchange_weak(last, t, std::memory_order_relaxed)) {
  }
  return std::max(t, last);
}

CallbackClock::CallbackClock(double sampleRate, int framesPerBuffer, double bandwidthHz)
    : nominalNsPerFrame_(1e9 / sampleRate), periodNs_(framesPerBuffer * 1e9 / sampleRate) {
  const double omega = 2 * std::numbers::pi * bandwidthHz * periodNs_ * 1e-9;
  // For 480 frames at 48000 Hz and 0.05 Hz, omega is about 0.00314 and b_ 0.00444: a callback 1 ms
  // late moves the next prediction by about 4.4 us.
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
    if (started_) {
      ++restarts_;
      lastJumpNs_ =
          now - (static_cast<double>(last_.systemNs) + static_cast<double>(frame - last_.frame) * last_.nsPerFrame);
    }
    // last_ must still be the old anchor here. If it has frame 4800 at 100 ms with offset 0, and
    // frame 5280 comes at 350 ms at 48000 Hz, the stream stands at 16800 and the offset becomes
    // 11520.
    last_.frameOffset = std::llround(StreamClock::streamFramesAt(last_, nowNs, rate)) - frame;
    // The rate learnt so far is kept.
    if (!started_) nsPerFrame_ = nominalNsPerFrame_;
    started_ = true;
    reanchor_ = false;
    t0_ = now;
    t1_ = now + frames * nsPerFrame_;
  } else {
    // The anchor takes the time predicted a callback ago, not the measured one; the error e only
    // nudges the next prediction and the rate.
    t0_ = t1_;
    t1_ += b_ * e + frames * nsPerFrame_;
    nsPerFrame_ += c_ * e / frames;
  }
  nextFrame_ = frame + frames;
  last_ = Anchor{frame, static_cast<std::int64_t>(t0_), nsPerFrame_, last_.frameOffset};
  return last_;
}

}  // namespace plat::audio

#pragma once
// The audio clock. A real device consumes frames at its own rate, which is
// not quite the system clock's (by a percent, seen here); a beat placed by
// the system clock would come out uneven or off tempo. So the platform's
// time is the stream's: time t is frame t * rate, exactly, and the event
// loop's clock reads how far the stream has come, estimated from the
// device's callbacks.
//
// The audio thread publishes an anchor (a frame, the system time at which
// it was rendered, and the frames' measured length) through a sequence lock
// of atomics: the audio thread never waits.

#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/core/scheduler.h"

namespace plat::audio {

struct Anchor {
  std::int64_t frame = 0;
  std::int64_t systemNs = 0;
  double nsPerFrame = 0;  // of the system clock
  // Stream time runs on when the device stalls: after a stall the stream's
  // frames are counted from a later time. Stream time t is frame
  // t * rate - frameOffset.
  std::int64_t frameOffset = 0;

  // Whether frames follow each other in time on it: an anchor that stands
  // (a stream not yet heard) says no time for a frame.
  bool runs() const { return nsPerFrame > 0 && std::isfinite(nsPerFrame); }
  // The frame it puts at system time `ns`, and the time it puts `f` at.
  std::int64_t frameAt(Nanos ns) const { return frame + std::llround(static_cast<double>(ns - systemNs) / nsPerFrame); }
  double timeOf(std::int64_t f) const {
    return static_cast<double>(systemNs) + static_cast<double>(f - frame) * nsPerFrame;
  }
};

class StreamClock {
 public:
  explicit StreamClock(double sampleRate) : rate_(sampleRate) {}

  double sampleRate() const { return rate_; }

  // Audio thread (or the one thread of an output without a device).
  void publish(const Anchor& anchor);
  // A re-anchoring after which the sounds placed before it were moved to
  // keep their time (Mixer::shiftPending): `epoch` is the mixer's count of
  // such moves, which every sound placed from here on carries.
  void publishShifted(const Anchor& anchor, std::uint32_t epoch);
  // Any thread.
  Anchor read() const;

  // The stream's time (ns) at a moment of the system clock.
  Nanos streamTimeAt(Nanos systemNs) const;
  // The frame of a stream time, to the nearest frame.
  std::int64_t frameAt(Nanos streamNs) const { return place(streamNs).frame; }
  // The same, with the epoch of the anchor it was reckoned by.
  struct Placed {
    std::int64_t frame;
    std::uint32_t epoch;
  };
  Placed place(Nanos streamNs) const;

  // Where the stream stands at a system time by an anchor, in frames of
  // stream time (the anchor's offset added).
  static double streamFramesAt(const Anchor& anchor, Nanos systemNs, double rate);

  // An anchor that puts `frame` at the system time `systemNs` while stream
  // time carries on from the published anchor: the hand-over from one
  // output to the next, or a re-anchoring after the device skipped. Before
  // any anchor, stream time starts at 0.
  Anchor continueAt(Nanos systemNs, std::int64_t frame, double nsPerFrame) const;
  // The hand-over itself: from `systemNs` on, the output's next frame is
  // `frame`, its frames `nsPerFrame` apart. Every output starts so.
  void carryOn(Nanos systemNs, std::int64_t frame, double nsPerFrame) {
    publish(continueAt(systemNs, frame, nsPerFrame));
  }
  // An anchor at which stream time stands still where it is at `systemNs`,
  // with `frame` the mixer's frame there: a stream that the server has not
  // begun to play. Until an anchor from the stream's reports replaces it,
  // keeping its frame offset, the platform clock waits: a Run waits with
  // it, and its steps keep one grid.
  Anchor standingAt(Nanos systemNs, std::int64_t frame) const;

 private:
  double rate_;
  std::atomic<std::uint32_t> seq_{0};
  std::atomic<std::int64_t> frame_{0};
  std::atomic<std::int64_t> systemNs_{0};
  std::atomic<double> nsPerFrame_{0};
  std::atomic<std::int64_t> frameOffset_{0};
  std::atomic<std::uint32_t> epoch_{0};
  Anchor readWithEpoch(std::uint32_t& epoch) const;
};

// The platform clock of a run with a sound output: the stream's time, read
// on the system clock through the latest anchor. Never goes back.
class AudioClock : public ClockSource {
 public:
  AudioClock(const StreamClock& stream, const ClockSource& system) : stream_(stream), system_(system) {}
  Nanos now() const override;

 private:
  const StreamClock& stream_;
  const ClockSource& system_;
  mutable std::atomic<Nanos> last_{0};
};

// The frame line of an output without a device: from where the stream
// clock stands when it begins, one frame every 1/rate s of the system clock,
// exactly, as a perfect device would take them.
class SteadyFrames {
 public:
  SteadyFrames(const StreamClock& clock, Nanos startNs, std::int64_t firstFrame);
  // When `frame` is due, and the anchor that says so.
  Nanos dueNs(std::int64_t frame) const;
  Anchor anchorAt(std::int64_t frame) const { return Anchor{frame, dueNs(frame), nsPerFrame_, frameOffset_}; }

 private:
  Nanos startNs_;
  std::int64_t first_;
  double nsPerFrame_;
  std::int64_t frameOffset_;
};

// Filters the callback times of a real-time stream: a second-order
// delay-locked loop, so that neither the wake-up jitter of the audio thread
// nor a burst of callbacks moves the stream's clock, while it follows the
// device's true rate.
class CallbackClock {
 public:
  CallbackClock(double sampleRate, int framesPerBuffer, double bandwidthHz = 0.05);
  // The anchor published before the first callback: stream time carries on
  // from it across the filter's first start.
  void seed(const Anchor& anchor) { last_ = anchor; }
  // Called at each callback with the system time, the first frame it
  // renders and how many; answers that frame's filtered anchor.
  Anchor update(std::int64_t nowNs, std::int64_t frame, int frames);
  // The device said it ran dry before this callback: however small the
  // gap, the next update starts again from the measured time rather than
  // let the filter take the new phase in over many seconds.
  void reanchorAtNextUpdate() { reanchor_ = true; }
  // How many times it started again after it had started, and how much
  // later (ns; sooner where negative) the last start put the frames from
  // there on than the anchor before had them: the sounds placed on them
  // and not begun move the other way (Mixer::shiftPending).
  int restarts() const { return restarts_; }
  double lastJumpNs() const { return lastJumpNs_; }

 private:
  double nominalNsPerFrame_;
  double periodNs_;
  double b_, c_;
  bool started_ = false;
  bool reanchor_ = false;
  int restarts_ = 0;
  double lastJumpNs_ = 0;
  double t0_ = 0, t1_ = 0, nsPerFrame_ = 0;
  std::int64_t nextFrame_ = 0;
  Anchor last_;
};

}  // namespace plat::audio

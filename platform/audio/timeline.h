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
};

class StreamClock {
 public:
  explicit StreamClock(double sampleRate) : rate_(sampleRate) {}

  double sampleRate() const { return rate_; }

  // Audio thread (or the one thread of an output without a device).
  void publish(const Anchor& anchor);
  // Any thread.
  Anchor read() const;

  // The stream's time (ns) at a moment of the system clock.
  Nanos streamTimeAt(Nanos systemNs) const;
  // The frame of a stream time, to the nearest frame.
  std::int64_t frameAt(Nanos streamNs) const;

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

 private:
  double nominalNsPerFrame_;
  double periodNs_;
  double b_, c_;
  bool started_ = false;
  bool reanchor_ = false;
  double t0_ = 0, t1_ = 0, nsPerFrame_ = 0;
  std::int64_t nextFrame_ = 0;
  Anchor last_;
};

// The stream's clock from a sound server's timing reports: which frame is
// heard at which system time. The reports jump by a millisecond or so at
// each of the server's timing updates and its device's rate is not the
// system clock's; a second-order loop follows the rate and smooths the
// jumps.
//
// A report far off the prediction is held, not believed: a busy server can
// stamp a report several milliseconds after it took the stream's position,
// and one such report would move every step placed before the next one. The
// output asks for the next report at once. If that one agrees with the held
// one, the stream really moved (an underrun: the server stopped playing for
// a while) and the clock re-anchors on it: stream time goes on at its pace,
// and the frames from here on map onto it, so the next steps land on the
// wall-clock grid again. If it does not, the held report is dropped. The
// first report after the server said it ran dry re-anchors at once, however
// small the gap: the loop would take a new phase of a millisecond or two in
// only over seconds.
class ServerClock {
 public:
  ServerClock(double sampleRate, double bandwidthHz = 0.5, double holdMs = 2);
  // Starts (again) from the published anchor at the first report.
  void reset() {
    started_ = false;
    holding_ = false;
    lateSinceNs_ = -1;
  }
  // A report: `frame` is heard at `nowNs`. Answers the anchor to publish.
  // `sinkMayBeLate`: the report's sink said it holds nothing, which is also
  // what PulseAudio says of a sink running late on its own timer (the null
  // sink: it clamps the negative latency to zero and catches up after, so
  // nothing is heard late). Such a report far off the prediction is passed
  // over, for a second at most; a stall that lasts is believed after that.
  Anchor update(const StreamClock& stream, std::int64_t nowNs, std::int64_t frame, bool sinkMayBeLate = false);
  // The server ran dry (or started again after it): re-anchor at the next
  // report.
  void reanchorAtNextReport() { reanchor_ = true; }
  // How far off the prediction a report is held: more than the reports
  // scatter by themselves.
  void setHoldMs(double ms) { holdFrames_ = ms * nominalFramesPerMs_; }
  double holdFrames() const { return holdFrames_; }
  // True while a report is held: the next report decides, so ask for it now.
  bool holding() const { return holding_; }
  int reanchors() const { return reanchors_; }
  // Jumps that no underrun explained, confirmed by the next report: the
  // server's own holes (PulseAudio's stalled thread, a graph of
  // pipewire-pulse that lost a cycle, in which every client is heard a
  // cycle later). The clock re-anchors on them as on an underrun.
  int jumps() const { return jumps_; }
  // How far the stream fell behind the prediction at the last re-anchoring
  // (frames; negative if it ran ahead): the length of the gap.
  double lastJumpFrames() const { return lastJumpFrames_; }

 private:
  Anchor anchor() const;
  double nominalNsPerFrame_;
  double nominalFramesPerMs_;
  double bandwidthHz_;
  double holdFrames_;
  bool started_ = false;
  bool reanchor_ = false;
  bool holding_ = false;
  double heldError_ = 0;  // frames off the prediction, of the held report
  double position_ = 0;   // frames, at lastNs_
  double framesPerNs_ = 0;
  std::int64_t lastNs_ = 0;
  std::int64_t frameOffset_ = 0;
  int reanchors_ = 0;
  int jumps_ = 0;
  double lastJumpFrames_ = 0;
  std::int64_t lateSinceNs_ = -1;  // of the first report passed over in a row
};

}  // namespace plat::audio

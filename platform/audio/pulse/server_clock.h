#pragma once
// The pulse output's clock: where a sound server's timing reports put the
// stream. Only a server that is asked (libpulse) needs it: a graph that
// calls the program at each cycle (PipeWire) says exactly where each cycle
// is heard.

#include <cstdint>

#include "platform/audio/timeline.h"

namespace plat::audio {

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

#include "platform/audio/pulse/stream_machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::audio {

StreamMachine::StreamMachine(Mixer& mixer, StreamServer& server, const ClockSource& clock, double bufferMs,
                             Nanos readyForNs)
    : mixer_(mixer),
      server_(server),
      clock_(clock),
      serverClock_(mixer.sampleRate(), 0.5, kHoldMs),
      rate_(mixer.sampleRate()),
      readyForNs_(readyForNs),
      bufferMs_(bufferMs),
      leadBufferMs_(bufferMs) {
  answeredAtNs_ = clock_.now();
  connect();
}

void StreamMachine::take(const Fact& fact) {
  // A stream that is gone still gets silence for what the server asks.
  if (gone() && fact.kind != Fact::Kind::Write) return;
  switch (fact.kind) {
    case Fact::Kind::Ready:
      if (state() == StreamState::Connecting) setState(StreamState::Opening);
      else if (state() == StreamState::Waking) setState(StreamState::Starting);
      else break;
      // A buffer chosen while the stream connected is asked for now.
      if (bufferMs() != streamBufferMs_) {
        streamBufferMs_ = bufferMs();
        server_.askBuffer(streamBufferMs_);
      }
      break;
    case Fact::Kind::Failed: fail(StreamState::Lost, fact.error); break;
    case Fact::Kind::Write: write(fact.out, fact.frames, fact.room); break;
    case Fact::Kind::Timing:
      pending_ = false;
      answeredAtNs_ = clock_.now();
      if (fact.report) timing(*fact.report);
      break;
    case Fact::Kind::Underflow:
      dryNoticed_ = true;
      reportDue_ = true;
      break;
    case Fact::Kind::Started: reportDue_ = true; break;
    case Fact::Kind::Answer:
      pending_ = false;
      answeredAtNs_ = clock_.now();
      break;
    case Fact::Kind::Tick: tick(); break;
    case Fact::Kind::Start: start(); break;
    case Fact::Kind::Wake: wake(); break;
    case Fact::Kind::Buffer:
      bufferMs_.store(fact.bufferMs, std::memory_order_relaxed);
      // A smaller lead waits for the server to have the buffer, unless no
      // stream holds the larger one: at rest the next stream asks for it.
      if (fact.bufferMs > leadBufferMs_.load(std::memory_order_relaxed) || state() == StreamState::Resting)
        leadBufferMs_.store(fact.bufferMs, std::memory_order_relaxed);
      // A stream still connecting asks for it once it is ready.
      if (streamReady()) {
        streamBufferMs_ = fact.bufferMs;
        server_.askBuffer(fact.bufferMs);
      }
      break;
    case Fact::Kind::BufferSet: leadBufferMs_.store(bufferMs(), std::memory_order_relaxed); break;
    case Fact::Kind::Moved: moved(); break;
  }
}

Nanos StreamMachine::tickEveryNs() const { return state() == StreamState::Resting ? kPingEveryNs / 2 : kReportEveryNs; }

bool StreamMachine::streamReady() const {
  switch (state()) {
    case StreamState::Opening:
    case StreamState::Starting:
    case StreamState::Playing:
    case StreamState::Relocating: return true;
    default: return false;
  }
}

void StreamMachine::connect() {
  written_ = 0;
  streamBufferMs_ = bufferMs();
  lastPlaying_.reset();
  // A new stream may join a graph that runs at another cycle by now: until
  // its own reports show one, the hold is the default cycle's.
  lastRead_.reset();
  stepThisLook_ = 0;
  stepLastLook_ = 0;
  if (byCycle_) serverClock_.setHoldMs(kPipeWireHoldMs);
  dryNoticed_ = false;
  lookCount_ = 0;
  firstLooks_ = 0;
  reportDue_ = true;
  serverClock_.reset();
  startingSinceNs_ = clock_.now();
  if (!server_.connect(streamBufferMs_)) fail(StreamState::Lost, 0);
}

void StreamMachine::fail(StreamState state, int error) {
  error_.store(error, std::memory_order_relaxed);
  setState(state);
}

// Something sounded within the last second, on this stream: a start with
// nothing played hears no drop-out.
bool StreamMachine::audible() const {
  const std::int64_t quiet = mixer_.quietFrames();
  return static_cast<double>(quiet) < kAudibleForSeconds * rate_ && quiet < mixer_.renderedFrames() - standing_.frame;
}

// The audio thread: the mixer's frames once the stream is placed (and while
// a moved one is placed again), silence before.
void StreamMachine::write(float* out, int frames, int room) {
  if (holdNoticed_.exchange(false, std::memory_order_acq_rel) &&
      (state() == StreamState::Playing || state() == StreamState::Relocating))
    holdEnds();
  const bool rendering = (state() == StreamState::Playing || state() == StreamState::Relocating) && !resuming_;
  for (int left = frames; left > 0;) {
    const int n = std::min(left, room);
    if (rendering) mixer_.render(out, n);
    else std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(n));
    server_.write(out, n);
    written_ += n;
    left -= n;
  }
  lastWriteNs_ = clock_.now();
  // A report asked for right after a write request is fresh: a server that
  // reports the position as of its last cycle has just had one.
  if (reportDue_ || lookCount_ > 0) ask();
}

void StreamMachine::ask() {
  if (pending_) return;
  pending_ = true;
  // A stream not ready yet has nothing to report: whether the server lives
  // is all there is to ask, so that one that hangs now is found hung.
  if (!streamReady()) {
    server_.ping();
    return;
  }
  server_.askTiming();
  reportDue_ = false;
}

double StreamMachine::lineOf(const TimingReport& r) const {
  return static_cast<double>(heardFrame(r)) - static_cast<double>(r.atNs) * rate_ * 1e-9;
}

const TimingReport& StreamMachine::freshest(int count) const {
  const TimingReport* best = &look_[0];
  for (int k = 1; k < count; ++k)
    if (lineOf(look_[static_cast<std::size_t>(k)]) > lineOf(*best)) best = &look_[static_cast<std::size_t>(k)];
  return *best;
}

// The first reports of a stream can lie far off the line that every later
// one keeps: pipewire-pulse's first report of a stream that joins a graph
// running at a long latency was seen 37 ms ahead of the rest. Placed by it,
// every step would be late by that much, and the next look would take the
// difference for a drop-out. So the stream's place is taken from a look
// that the look before agrees with, or from the last of a few.
bool StreamMachine::settled(const TimingReport& r) {
  const bool agrees = firstLooks_ > 0 && std::abs(lineOf(r) - lineOf(lastLook_)) <= serverClock_.holdFrames();
  lastLook_ = r;
  ++firstLooks_;
  if (agrees || firstLooks_ >= kFirstLooks) return true;
  reportDue_ = true;
  return false;
}

void StreamMachine::timing(const TimingReport& r) {
  const StreamState s = state();
  if (!r.playing || r.corrupt || r.readFrame <= 0) {
    // Not played yet, or not now (run dry, and waiting for data): a look
    // starts again with the next report that shows it played, asked at
    // once where the stream waits for it in silence.
    lookCount_ = 0;
    if (s == StreamState::Starting || s == StreamState::Opening || resuming_) reportDue_ = true;
    return;
  }
  // After a hold the stream is placed where the flush left it by the
  // fresher of the first two reports that know: a server that has just gone
  // on may stamp its first answer late, and that one alone put the first
  // step back early by as much. Not a whole look: each report waited for
  // is a write request of silence more, and the first step due after a
  // short hold is lost in it. Until then the stream gets silence.
  const bool resuming = resuming_ && s == StreamState::Relocating;
  if (!resuming) learnCycle(r);
  look_[static_cast<std::size_t>(lookCount_++)] = r;
  if (resuming && lookCount_ == kResumeReports) {
    lookCount_ = 0;
    resume(freshest(kResumeReports), r.writeFrame);
    return;
  }
  if (lookCount_ < kReportsPerLook) return;
  lookCount_ = 0;
  if (byCycle_) {
    const std::int64_t step =
        stepThisLook_ > 0 && (stepLastLook_ <= 0 || stepThisLook_ < stepLastLook_) ? stepThisLook_ : stepLastLook_;
    stepLastLook_ = stepThisLook_;
    stepThisLook_ = 0;
    if (step > 0) {
      cycleFrames_ = static_cast<double>(step);
      const double holdMs = std::clamp(kHoldShareOfCycle * cycleFrames_ * 1000 / rate_, kHoldMs, kPipeWireHoldMs);
      serverClock_.setHoldMs(holdMs);
    }
  }
  switch (s) {
    case StreamState::Opening:
      // The first stream of the output, measured once before the output
      // renders, so that its first sounds are placed by the lead they need.
      if (!heard() && settled(freshest())) measure();
      break;
    case StreamState::Starting:
    case StreamState::Relocating: {
      const TimingReport placed = freshest();
      if (settled(placed)) place(placed);
      break;
    }
    case StreamState::Playing: follow(freshest()); break;
    default: break;
  }
}

void StreamMachine::holdByCycle() {
  byCycle_ = true;
  serverClock_.setHoldMs(kPipeWireHoldMs);
}

// A server that runs in cycles moves its read position once a cycle, by a
// cycle's worth: each step between two reports is a whole number of
// cycles. The look's reports are asked at write requests in a row, one
// cycle apart where the server asks for a cycle's worth at a time; where
// it asks less often the smallest step is a few cycles, and the hold no
// more than kPipeWireHoldMs all the same.
void StreamMachine::learnCycle(const TimingReport& r) {
  if (!byCycle_) return;
  if (lastRead_ && r.readFrame > *lastRead_) {
    const std::int64_t step = r.readFrame - *lastRead_;
    if (stepThisLook_ <= 0 || step < stepThisLook_) stepThisLook_ = step;
  }
  lastRead_ = r.readFrame;
}

// What the server holds of the stream beyond the buffer asked for, from the
// look that placed it: pipewire-pulse takes a graph cycle more, and every
// sink its own latency. The lead covers it; it changes only for a new sink
// (a move, or a new stream after the default output changed), and then the
// output says so.
bool StreamMachine::measure() {
  double aheadMs = 0;
  for (const TimingReport& each : look_)
    aheadMs = std::max(aheadMs, msOf(static_cast<double>(each.writeFrame - heardFrame(each))));
  const double beyondMs = std::max(0.0, aheadMs - bufferMs());
  const bool before = heard();
  if (before && std::abs(beyondMs - beyondBufferMs_.load(std::memory_order_relaxed)) < kLeadChangeMs) return false;
  beyondBufferMs_.store(beyondMs, std::memory_order_relaxed);
  heard_.store(true, std::memory_order_release);
  return before;
}

// The server moved the stream to another sink (headphones plugged in, or
// the user's choice): from now on it is heard after what that sink holds,
// and its reports may still mix both. So a stream that played is placed
// again as a new stream is, from a look that the look before agrees with;
// until then the clock runs on as it was. One not placed yet is placed
// where it went. A move is no drop-out.
void StreamMachine::moved() {
  lookCount_ = 0;
  firstLooks_ = 0;
  reportDue_ = true;
  lastPlaying_.reset();
  lastRead_.reset();
  dryNoticed_ = false;
  if (state() == StreamState::Playing) setState(StreamState::Relocating);
}

// The one way a stream is placed, new or moved: what the sink it plays on
// holds is measured from the settled look, and the clock anchored there. A
// new stream's clock stood, so the mixer's next frame goes out after the
// silence written; a moved one's ran on, so it is re-anchored where the
// look says, and the move said with how far it shifted the stream.
void StreamMachine::place(const TimingReport& r) {
  const bool newLead = measure();
  if (state() == StreamState::Starting) {
    attach(r);
    if (newLead)
      events_.push({.kind = OutputEvent::Kind::LeadChanged, .leadMs = static_cast<double>(lead()) / kNanosPerMs});
    return;
  }
  // The new sink may have found the stream short as it took it up: the
  // re-anchoring follows whatever the move did, and no buffer of ours
  // grows for it.
  dryNoticed_ = false;
  serverClock_.reanchorAtNextReport();
  follow(r);
  setState(StreamState::Playing);
  // How far the stream paused there, which the steps after it follow.
  events_.push({.kind = OutputEvent::Kind::Moved,
                .ms = msOf(serverClock_.lastJumpFrames()),
                .leadMs = newLead ? static_cast<double>(lead()) / kNanosPerMs : 0});
}

// The server asks for frames again after a hold that the watcher found.
// What it held of the stream was due during the hold, and would be heard
// late by all of it, a step of it on the next: it is dropped, and so is
// every sound begun in it (counted, to be said; a sound begun before the
// hold ends there rather than go on from its middle). The stream gets
// silence until the first report after the flush says where its frames
// stand: a guess of where the next frame is heard (after what the sink
// held before the hold) put steps 11 ms early on PulseAudio's null sink.
void StreamMachine::holdEnds() {
  server_.flush();
  const Anchor a = mixer_.streamClock().read();
  if (a.runs()) mixer_.endSoundingFrom(a.frameAt(lastWriteNs_));
  resuming_ = true;
  lookCount_ = 0;
  reportDue_ = true;
  setState(StreamState::Relocating);
}

// The stream plays again after a hold: the mixer's next frame goes out at
// the stream's write position since the flush (as the latest report has
// it: silence went out after the freshest), the clock re-anchors where the
// freshest report says, and the sounds placed and not begun move with it,
// so each keeps its time on the Run's grid, or is dropped if that has
// passed.
void StreamMachine::resume(const TimingReport& r, std::int64_t writeFrame) {
  resuming_ = false;
  base_ = mixer_.renderedFrames() - writeFrame;
  written_ = writeFrame;
  // The stream ran dry in the hold, as every stream did: the hold is said
  // as such, and no buffer of ours would have held it, so none grows.
  dryNoticed_ = false;
  const std::int64_t heardMixerFrame = base_ + heardFrame(r);
  const double predicted = mixer_.streamClock().read().timeOf(heardMixerFrame);
  publishHeard(heardMixerFrame, r.atNs, static_cast<double>(r.atNs) - predicted);
  lastPlaying_ = r;
  setState(StreamState::Playing);
}

// Mixer frame `frame` is heard at `atNs`, `offNs` later than the clock put
// it: stream time runs on, and the sounds not begun move the other way.
void StreamMachine::publishHeard(std::int64_t frame, Nanos atNs, double offNs) {
  StreamClock& clock = mixer_.streamClock();
  serverClock_.reset();
  const Anchor next = serverClock_.update(clock, atNs, frame);
  clock.publishShifted(next, mixer_.shiftPending(std::llround(offNs * rate_ * 1e-9)));
}

void StreamMachine::follow(const TimingReport& r) {
  // Did the stream run dry since the last look? The server may have said
  // so; pipewire-pulse does not always, but its count of frames played
  // since the last underrun then falls behind what was read.
  bool dry = dryNoticed_ || r.readFrame > r.writeFrame;
  if (lastPlaying_ && r.sinceUnderrunFrames && lastPlaying_->sinceUnderrunFrames) {
    constexpr std::int64_t kSlackFrames = 16;
    dry = dry || *r.sinceUnderrunFrames + kSlackFrames <
                     *lastPlaying_->sinceUnderrunFrames + (r.readFrame - lastPlaying_->readFrame);
  }
  dryNoticed_ = false;
  if (dry) serverClock_.reanchorAtNextReport();
  // Whether a line says it or not (a drop-out in silence counts none), a
  // hole is followed the same way: the clock re-anchors on it, so the steps
  // after it keep the Run's grid in real time.
  const int reanchors = serverClock_.reanchors();
  const int jumps = serverClock_.jumps();
  StreamClock& clock = mixer_.streamClock();
  const Anchor anchor = serverClock_.update(clock, r.atNs, base_ + heardFrame(r), r.sinkFrames <= 0);
  // Re-anchored: the frames from here on are heard that much later (or
  // sooner), and so would every sound placed on them and not begun yet.
  // They move the other way and keep their time; one whose time has passed
  // is dropped or begun a little late, by the mixer's one rule.
  if (serverClock_.reanchors() > reanchors || serverClock_.jumps() > jumps)
    clock.publishShifted(anchor, mixer_.shiftPending(std::llround(serverClock_.lastJumpFrames())));
  else clock.publish(anchor);
  // A jump the stream did not run dry for is the server's own drop-out. One
  // that puts the stream sooner is followed all the same, but lost nothing:
  // a report is never ahead, so the clock stood on reports that were late
  // (counted as a drop-out, such a jump once made a line "for -42.8 ms").
  // It moves the steps placed before it, so it is told as the shift it is.
  const double jumpFrames = serverClock_.lastJumpFrames();
  if (dry && serverClock_.reanchors() > reanchors) countDropout(true, std::llround(jumpFrames));
  else if (serverClock_.jumps() > jumps && jumpFrames > 0) countDropout(false, std::llround(jumpFrames));
  else if (serverClock_.jumps() > jumps && jumpFrames < 0 && audible())
    events_.push({.kind = OutputEvent::Kind::Shifted, .ms = msOf(jumpFrames)});
  // A report far off is held until the next look says whether the stream
  // really moved: that one begins at once.
  if (serverClock_.holding()) reportDue_ = true;
  lastPlaying_ = r;
}

// The start is placed by the freshest of its first reports: the mixer's next
// frame goes to the stream after what was written so far, and is heard when
// the stream's timing says. Stream time stood still meanwhile, so every step
// placed before keeps its place on the Run's grid, all of them later by the
// server's start.
void StreamMachine::attach(const TimingReport& r) {
  base_ = standing_.frame - written_;
  const std::int64_t heardMixerFrame = base_ + heardFrame(r);
  StreamClock& clock = mixer_.streamClock();
  clock.publish(Anchor{heardMixerFrame, r.atNs, 1e9 / rate_, standing_.frameOffset});
  serverClock_.reset();
  clock.publish(serverClock_.update(clock, r.atNs, heardMixerFrame));
  lastPlaying_ = r;
  // A start that ran dry before it was placed moved nothing placed since.
  dryNoticed_ = false;
  setState(StreamState::Playing);
}

// The output renders the mixer from here on (the switch's thread, under the
// lock): stream time stands until the stream is placed. A stream still
// connecting is placed once it is ready.
void StreamMachine::start() {
  StreamClock& clock = mixer_.streamClock();
  standing_ = clock.standingAt(clock_.now(), mixer_.renderedFrames());
  clock.publish(standing_);
  startingSinceNs_ = clock_.now();
  lookCount_ = 0;
  reportDue_ = true;
  setState(state() == StreamState::Connecting ? StreamState::Waking : StreamState::Starting);
}

// A sound is about to be placed (the event loop, under the lock): a resting
// output connects a new stream, and stream time stands until it is heard.
void StreamMachine::wake() {
  if (state() != StreamState::Resting) return;
  setState(StreamState::Waking);
  connect();
  if (gone()) return;
  StreamClock& clock = mixer_.streamClock();
  standing_ = clock.standingAt(clock_.now(), mixer_.renderedFrames());
  clock.publish(standing_);
}

void StreamMachine::giveUp() {
  server_.disconnect();
  // The question out was the stream's, and goes with it.
  pending_ = false;
  answeredAtNs_ = clock_.now();
  setState(StreamState::Resting);
}

void StreamMachine::tick() {
  const Nanos now = clock_.now();
  if (pending_ && now - answeredAtNs_ > kHungAfterNs) {
    fail(StreamState::Hung, 0);
    return;
  }
  switch (state()) {
    case StreamState::Waking:
    case StreamState::Starting:
      if (now - startingSinceNs_ > kStartWithinNs) {
        fail(StreamState::Lost, kNeverPlayed);
        return;
      }
      [[fallthrough]];
    case StreamState::Connecting:
    case StreamState::Opening:
      // A server that asks for no data is asked here.
      if (now - lastWriteNs_ >= kReportEveryNs) ask();
      break;
    case StreamState::Playing:
    case StreamState::Relocating: {
      const auto readyFrames = static_cast<std::int64_t>(static_cast<double>(readyForNs_) * 1e-9 * rate_);
      // The minute counts from the last sound or step of a Run, or from this
      // stream's wake (a Run wakes it a step before its first sound).
      const std::int64_t quiet = std::min(mixer_.unusedFrames(), mixer_.renderedFrames() - standing_.frame);
      if (quiet > readyFrames && mixer_.fallAsleep()) {
        giveUp();
        break;
      }
      // A look every tick, begun at the next write request, or here if the
      // server asks for no data.
      reportDue_ = true;
      if (now - lastWriteNs_ >= kReportEveryNs) ask();
      break;
    }
    case StreamState::Resting:
      if (!pending_ && now - pingedAtNs_ >= kPingEveryNs) {
        server_.ping();
        pending_ = true;
        pingedAtNs_ = now;
      }
      break;
    case StreamState::Lost:
    case StreamState::Hung: break;
  }
}

void StreamMachine::countDropout(bool own, std::int64_t gapFrames) {
  if (!audible()) return;
  const double ms = msOf(static_cast<double>(std::max<std::int64_t>(gapFrames, 0)));
  events_.push({.kind = own ? OutputEvent::Kind::Underrun : OutputEvent::Kind::ServerDropout, .ms = ms});
}

}  // namespace plat::audio

#include "platform/audio/pipewire/graph_machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::audio {

namespace {

Nanos nanosOf(double frames, double rate) { return static_cast<Nanos>(std::llround(frames * 1e9 / rate)); }

// A stamp this near the graph's line (where the driver's stamps stand)
// pulls the line a little, so that it follows a device whose clock runs a
// little fast or slow against the system's; one further off is a step of
// the stamps, which readCycle() tells apart. A device's stamps scatter by
// tens of microseconds, a timer's by less.
constexpr Nanos kNearLineNs = 1'000'000;
// A step of the stamps is confirmed by the next cycle's standing within
// this of it: the driver's new line, not one late wake-up.
constexpr Nanos kConfirmStepNs = 500'000;
// A device's driver is held to its stamps only once its cycle has kept one
// length this many cycles: a timer-driven driver (a null sink) re-arms its
// timer within a cycle or two of a change of length, and its stamps step
// off the position then, for good, with nothing heard otherwise.
constexpr int kSettledCycles = 4;
// A jump of the position shorter than this share of a cycle (and than 8
// frames) is a resampled stream's frame more or less, not a lost cycle.
constexpr std::int64_t kHoleShareOfCycle = 4;
constexpr std::int64_t kLeastHoleFrames = 8;
// A resampled stream is asked a frame or two more or less by turns: a
// length within this of the graph's is that length.
constexpr std::int64_t kFramesSlack = 2;

}  // namespace

// A cycle's length in the graph's frames, from what it asks of the stream
// at the stream's rate; a length the graph runs at, a power of two, where
// it lies within a frame or two of one.
std::int64_t cycleFramesOf(const Cycle& c, double streamRate) {
  const std::int64_t frames = std::llround(static_cast<double>(c.frames) * c.graphRate / streamRate);
  std::int64_t power = 1;
  while (power * 2 <= frames + kFramesSlack) power *= 2;
  return std::abs(frames - power) <= kFramesSlack ? power : frames;
}

CycleReading readCycle(const Cycle& c, const GraphLine& line, double streamRate, CycleHistory& h) {
  CycleReading r;
  const std::int64_t length = cycleFramesOf(c, streamRate);
  if (!h.last) {
    h = CycleHistory{c, length, 1, 0, 0};
    return r;
  }
  const Cycle last = *h.last;
  h.last = c;
  // Another driver: the server moved the stream to another sink. Where the
  // graph does not say its driver, a new driver's first cycle repeats the
  // position of the last.
  const bool driversKnown = c.driverId != 0 && last.driverId != 0;
  if (driversKnown ? c.driverId != last.driverId : (c.ticks == last.ticks && !c.discont)) {
    h = CycleHistory{c, length, 1, 0, 0};
    r.kind = CycleReading::Kind::Moved;
    return r;
  }
  // The same driver with no new position: a call of the stream that its
  // cycle did not bring (the node ran behind: the cycles it missed show as a
  // hole at the next), or a discontinuity the driver marked, whose cycle
  // ran on from the last like any other.
  if (static_cast<std::int64_t>(c.ticks - last.ticks) <= 0) {
    if (c.discont) h.last->ticks = last.ticks + static_cast<std::uint64_t>(cycleFramesOf(last, streamRate));
    else h.last = last;
    r.kind = CycleReading::Kind::Repeat;
    return r;
  }
  // A cycle that did not take the stream leaves its frames out of the
  // position: a jump past the frames the last cycle asked for, by a cycle
  // or more. The last cycle's length in the graph's frames is what the
  // position moved by the cycle before, where that asked for as many.
  const auto moved = static_cast<std::int64_t>(c.ticks - last.ticks);
  const std::int64_t asked = cycleFramesOf(last, streamRate);
  const std::int64_t lastLength = std::abs(asked - h.quantum) <= kFramesSlack ? h.quantum : asked;
  const std::int64_t hole = moved - lastLength;
  if (hole >= std::max(kLeastHoleFrames, lastLength / kHoleShareOfCycle)) {
    r.kind = CycleReading::Kind::Hole;
    r.holeFrames = hole;
    h.pendingStepNs = 0;
    return r;
  }
  if (std::abs(moved - asked) <= kFramesSlack) h.quantum = moved;
  h.sameLengthCycles = std::abs(length - asked) <= kFramesSlack ? h.sameLengthCycles + 1 : 1;

  // The stamp against the line, where the driver's stamps stand.
  const auto off = static_cast<Nanos>(std::llround(static_cast<double>(c.atNs) - line.at(c.ticks))) - h.stampAsideNs;
  if (std::abs(off) < kNearLineNs) {
    h.pendingStepNs = 0;
    return r;
  }
  const Nanos delayStep = nanosOf(static_cast<double>(c.delayFrames - last.delayFrames), c.graphRate);
  // The delay moved the other way by as much: a device's driver that wakes
  // when its fill reaches the mark of a new cycle length (its delay is the
  // cycle and its headroom). What it plays stays where it was.
  if (delayStep != 0 && std::abs(off + delayStep) < kNearLineNs) {
    h.pendingStepNs = 0;
    r.kind = CycleReading::Kind::Restamped;
    r.stepNs = off;
    return r;
  }
  // A timer-driven driver's stamps, stepped with the cycle's length: they
  // stand aside the position from now on, and nothing heard moved.
  if (h.sameLengthCycles < kSettledCycles) {
    h.stampAsideNs += off;
    h.pendingStepNs = 0;
    r.kind = CycleReading::Kind::StampAside;
    return r;
  }
  // Later, with the same cycle and delay, twice: the device ran dry, and its
  // driver stamps from its late wake-up. Sooner stamps alone are no loss:
  // they wait for a change of length to stand aside.
  if (delayStep == 0 && off > 0 && h.pendingStepNs != 0 && std::abs(off - h.pendingStepNs) < kConfirmStepNs) {
    h.pendingStepNs = 0;
    r.kind = CycleReading::Kind::DeviceDropout;
    r.stepNs = off;
    return r;
  }
  h.pendingStepNs = off;
  r.kind = CycleReading::Kind::StampAside;
  return r;
}

GraphMachine::GraphMachine(Mixer& mixer, GraphServer& server, const ClockSource& clock, Nanos readyForNs,
                           Nanos askedCycleNs)
    : mixer_(mixer),
      server_(server),
      clock_(clock),
      rate_(mixer.sampleRate()),
      readyForNs_(readyForNs),
      askedCycleNs_(askedCycleNs) {
  sinceNs_ = syncedAtNs_ = clock_.now();
}

void GraphMachine::take(const GraphFact& fact) {
  if (gone()) return;
  switch (fact.kind) {
    case GraphFact::Kind::Streaming:
      if (state() == StreamState::Connecting) setState(StreamState::Opening);
      break;
    case GraphFact::Kind::Failed: fail(StreamState::Lost, GraphLoss::Failed, fact.error); break;
    case GraphFact::Kind::Answer: syncPending_ = false; break;
    case GraphFact::Kind::Tick: tick(); return;
    case GraphFact::Kind::Start:
      // Where an output played before (the silent one, after a loss), the
      // clock runs on from it, and the Run's grid with it: the first cycle
      // places the stream on that clock. Only the program's first output
      // stands the clock until it is heard.
      if (state() == StreamState::Connecting || state() == StreamState::Opening) {
        const Anchor before = mixer_.streamClock().read();
        place(StreamState::Starting, !before.runs());
      }
      break;
    case GraphFact::Kind::Wake:
      // A resting stream was given up: a new one is routed as every new
      // stream is, so it plays where the rest of the desktop does now, and a
      // Run waits for the graph's start.
      if (state() != StreamState::Resting) break;
      place(StreamState::Waking, true);
      connectAnew();
      break;
  }
  if (!gone()) decide();
}

// The clock stands where it is now, with the mixer's next frame there,
// until the graph's first cycle places the stream: a Run waits for the
// graph's start, its first step's light with it. Nothing renders the mixer
// meanwhile (a resting stream was given up; a new output renders it only
// once placed), so the frame is still. The generation hands the standing
// anchor to the data thread.
void GraphMachine::place(StreamState next, bool stand) {
  stands_ = stand;
  if (stand) {
    StreamClock& clock = mixer_.streamClock();
    standing_ = clock.standingAt(clock_.now(), mixer_.renderedFrames());
    clock.publish(standing_);
  }
  sinceNs_ = clock_.now();
  startGen_.fetch_add(1, std::memory_order_release);
  setState(next);
}

// A connect lets go first of any stream it still holds: two streams of one
// output would both be linked, and the first could never be given up.
void GraphMachine::connectAnew() {
  if (connected_) server_.disconnect();
  connected_ = server_.connect();
  if (!connected_) fail(StreamState::Lost, GraphLoss::NeverPlayed);
}

void GraphMachine::fail(StreamState s, GraphLoss loss, int error) {
  error_.store(error, std::memory_order_relaxed);
  loss_.store(loss, std::memory_order_relaxed);
  setState(s);
}

void GraphMachine::tick() {
  const Nanos now = clock_.now();
  // A look that comes far later than its timer asked was held up on this
  // side (the machine, or the whole program, stalled): the server's answer
  // and the graph's cycles may be waiting behind it. Nothing is judged
  // hung or lost before the next look, by then they are in.
  const bool late = lookedAtNs_ > 0 && now - lookedAtNs_ > 2 * tickEveryNs();
  lookedAtNs_ = now;
  if (late) return;
  if (syncPending_ && now - syncedAtNs_ > kHungAfterNs) {
    fail(StreamState::Hung, GraphLoss::ServerHung);
    return;
  }
  if (!syncPending_ && now - syncedAtNs_ >= kSyncEveryNs) {
    syncPending_ = true;
    syncedAtNs_ = now;
    server_.sync();
  }
  decide();
  switch (state()) {
    case StreamState::Connecting:
    case StreamState::Opening:
    case StreamState::Starting:
    case StreamState::Waking:
      if (now - sinceNs_ > kStartWithinNs) fail(StreamState::Lost, GraphLoss::NeverPlayed);
      break;
    case StreamState::Playing:
      // A stream the graph stopped calling plays nothing: hung where the
      // server answers nothing either (it is stopped), else lost (the
      // stream unlinked, with no sink to go to); either way the silent
      // output keeps time and a new stream is tried.
      if (now - lastCycleNs_.load(std::memory_order_relaxed) > kHungAfterNs) {
        if (syncPending_ && now - syncedAtNs_ > kTickEveryNs) fail(StreamState::Hung, GraphLoss::ServerHung);
        else fail(StreamState::Lost, GraphLoss::NoLongerPlayed);
      }
      break;
    default: break;
  }
}

// What the data thread reported, taken up: a stream placed for the start
// or wake now under way plays; a rest it asked for is given, unless a wake
// came first.
void GraphMachine::decide() {
  const StreamState s = state();
  if ((s == StreamState::Starting || s == StreamState::Waking) &&
      placedGenSeen_.load(std::memory_order_acquire) == startGen_.load(std::memory_order_relaxed))
    setState(StreamState::Playing);
  if (state() == StreamState::Playing) restIfAsked();
}

// The data thread found a minute with nothing to play and put the mixer to
// sleep. Still asleep, no wake has come since: the stream is given up, so
// that the graph may suspend, and the next wake connects anew. Woken, the
// stream plays on.
void GraphMachine::restIfAsked() {
  if (!restAsked_.load(std::memory_order_acquire)) return;
  if (mixer_.asleep()) {
    server_.disconnect();
    connected_ = false;
    setState(StreamState::Resting);
  }
  restAsked_.store(false, std::memory_order_release);
}

// The data thread from here on.

// When the first frame the stream is given now is heard, where the cycle
// is heard from `cycleNs`: the graph's delay to the device, and what the
// stream and its resampler hold before it.
Nanos GraphMachine::heardAt(const Cycle& c, Nanos cycleNs) const { return cycleNs + holdsNs(c); }

Nanos GraphMachine::holdsNs(const Cycle& c) const {
  return nanosOf(static_cast<double>(c.delayFrames), c.graphRate) +
         nanosOf(static_cast<double>(c.queuedFrames + c.bufferedFrames), rate_);
}

// A sound placed later than this after its event can still be rendered
// into the next cycle: a cycle's worth of frames (the cycle asked for, or
// a longer one the graph runs), all that lies between them and the
// device, how much sooner than the graph's line the cycle is called (where
// a timer-driven driver's stamps stepped off it), and a margin for an
// event loop that is late.
Nanos GraphMachine::leadFor(const Cycle& c, Nanos lineNs) const {
  return std::max(askedCycle(), nanosOf(static_cast<double>(c.frames), rate_)) + holdsNs(c) +
         std::max<Nanos>(0, lineNs - c.atNs) + static_cast<Nanos>(kMarginMs * kNanosPerMs);
}

bool GraphMachine::measure(const Cycle& c, bool afresh, Nanos lineNs) {
  const Nanos needed = leadFor(c, lineNs);
  const Nanos lead = leadNs_.load(std::memory_order_relaxed);
  graphRate_.store(c.graphRate, std::memory_order_relaxed);
  const auto step = static_cast<Nanos>(kLeadChangeMs * kNanosPerMs);
  const bool changed = leadKnown_ && (afresh ? std::abs(needed - lead) >= step : needed - lead >= step);
  // Each change moves the beat: a small one is left to the margin, and a
  // lead that could be shorter stays as it is until the stream is new.
  if (!leadKnown_ || changed) leadNs_.store(needed, std::memory_order_relaxed);
  leadKnown_ = true;
  heard_.store(true, std::memory_order_release);
  return changed;
}

void GraphMachine::process(const Cycle& c, float* out) {
  lastCycleNs_.store(c.atNs, std::memory_order_relaxed);
  const StreamState s = state();
  const std::uint32_t gen = startGen_.load(std::memory_order_acquire);
  bool renders = false;
  if (s == StreamState::Starting || s == StreamState::Waking || s == StreamState::Playing) {
    if (placedGen_ == gen) {
      renders = follow(c);
    } else if (s != StreamState::Playing) {
      attach(c);
      placedGen_ = gen;
      placedGenSeen_.store(gen, std::memory_order_release);
      renders = true;
    }
  } else if (s == StreamState::Opening) {
    // Before the output renders, the lead its first sounds need.
    measure(c, false, c.atNs);
  }
  if (!renders) {
    std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(c.frames));
    return;
  }
  if (holdNoticed_.exchange(false, std::memory_order_acq_rel)) {
    const Anchor a = mixer_.streamClock().read();
    if (a.runs()) {
      const std::int64_t now = a.frameAt(clock_.now());
      mixer_.dropPassed(now);
      // A hit the hold cut is not played on from its middle, as its tail
      // alone, long after its head.
      mixer_.endSoundingFrom(now);
    }
  }
  mixer_.render(out, c.frames);
  askRestIfQuiet();
}

// The first cycle after a start or a wake: the mixer's next frame is heard
// when the graph says. Where the clock stood since then, stream time runs
// on from here, and every step placed before keeps its place on the Run's
// grid, all of them later by the graph's start. Where it ran on (an output
// before this one kept time), the frames from here on are heard where the
// graph says and the sounds not begun yet keep their time, as after a
// hole; what the output before began, heard by nobody, is not played on
// from its middle.
void GraphMachine::attach(const Cycle& c) {
  if (measure(c, true, c.atNs)) events_.push({.kind = OutputEvent::Kind::LeadChanged, .leadMs = msOf(lead())});
  graph_ = GraphLine{c.ticks, c.atNs, 1e9 / c.graphRate};
  history_ = CycleHistory{c, cycleFramesOf(c, rate_), 1, 0, 0};
  attachFrame_ = mixer_.renderedFrames();
  const Nanos heard = heardAt(c, c.atNs);
  StreamClock& clock = mixer_.streamClock();
  if (stands_) {
    anchor_ = Anchor{attachFrame_, heard, 1e9 / rate_, standing_.frameOffset};
    clock.publish(anchor_);
    return;
  }
  const Anchor before = clock.read();
  const Nanos predicted =
      before.systemNs +
      static_cast<Nanos>(std::llround(static_cast<double>(attachFrame_ - before.frame) * before.nsPerFrame));
  anchor_ = before;
  anchor_.nsPerFrame = 1e9 / rate_;
  mixer_.endSounding();
  // A sound whose time passed before this stream could play it belongs to
  // the silence, as those the output before began: none is heard late.
  reanchor(heard, heard - predicted, Mixer::Passed::Drop);
}

// Where the graph's position stands in time: the driver's frames are heard
// one after another at its rate, whatever its cycle. A stamp near the line
// pulls it a little, enough to follow a device whose clock runs a little
// fast or slow against the system's.
void GraphMachine::followLine(const Cycle& c) {
  const double elapsed = static_cast<double>(c.ticks - graph_.ticks);
  const double onLine = graph_.at(c.ticks);
  const double stampOff = static_cast<double>(c.atNs - history_.stampAsideNs) - onLine;
  graph_.ticks = c.ticks;
  graph_.atNs = static_cast<Nanos>(std::llround(onLine));
  if (std::abs(stampOff) < static_cast<double>(kNearLineNs) && elapsed > 0) {
    graph_.atNs += static_cast<Nanos>(std::llround(0.05 * stampOff));
    graph_.nsPerTick += 0.001 * stampOff / elapsed;
  }
}

// Each cycle after it: what the graph shows against the cycle before, and
// where it says this cycle's frames are heard against where the cycles
// before put them.
bool GraphMachine::follow(const Cycle& c) {
  const std::int64_t frame = mixer_.renderedFrames();
  const Nanos predicted =
      anchor_.systemNs +
      static_cast<Nanos>(std::llround(static_cast<double>(frame - anchor_.frame) * anchor_.nsPerFrame));
  const std::optional<Cycle> last = history_.last;
  const CycleReading r = readCycle(c, graph_, rate_, history_);
  // The cycle before ended too late: counted, unless the graph also left
  // this one out (a jump of the position, which counts it).
  if (last && endedLate(*last, c.previousDoneNs) && r.kind != CycleReading::Kind::Hole && audible()) {
    const std::int64_t frames = cycleFramesOf(*last, rate_);
    events_.push({.kind = OutputEvent::Kind::GraphHole,
                  .ms = msOf(nanosOf(static_cast<double>(frames), last->graphRate)),
                  .frames = frames});
  }
  switch (r.kind) {
    // A call that repeats the position with no discontinuity marked (after
    // the last of the cycles a stopped server runs at once as it goes on)
    // gives what is heard nowhere: the next cycle is heard right after the
    // one before. It takes nothing from the mixer: a step begun there would
    // be lost, and its tail heard early at the next cycle.
    case CycleReading::Kind::Repeat: return c.discont;
    case CycleReading::Kind::Moved: {
      // A new driver: the stream's line begins here.
      graph_ = GraphLine{c.ticks, c.atNs, 1e9 / c.graphRate};
      const Nanos heard = heardAt(c, c.atNs);
      const bool leadChanged = measure(c, true, c.atNs);
      reanchor(heard, heard - predicted);
      events_.push(
          {.kind = OutputEvent::Kind::Moved, .ms = msOf(heard - predicted), .leadMs = leadChanged ? msOf(lead()) : 0});
      return true;
    }
    case CycleReading::Kind::Hole: {
      // Whether said or not (a hole in silence counts none), the clock
      // re-anchors on it, so the steps after it keep the Run's grid.
      followLine(c);
      const Nanos heard = heardAt(c, graph_.atNs);
      reanchor(heard, heard - predicted);
      if (audible())
        events_.push({.kind = OutputEvent::Kind::GraphHole, .ms = msOf(heard - predicted), .frames = r.holeFrames});
      return true;
    }
    case CycleReading::Kind::DeviceDropout: {
      graph_ = GraphLine{c.ticks, c.atNs - history_.stampAsideNs, graph_.nsPerTick};
      const Nanos heard = heardAt(c, graph_.atNs);
      reanchor(heard, heard - predicted);
      if (audible()) events_.push({.kind = OutputEvent::Kind::ServerDropout, .ms = msOf(r.stepNs)});
      return true;
    }
    case CycleReading::Kind::Restamped:
      graph_ = GraphLine{c.ticks, c.atNs - history_.stampAsideNs, graph_.nsPerTick};
      break;
    case CycleReading::Kind::StampAside:
      graph_ = GraphLine{c.ticks, static_cast<Nanos>(std::llround(graph_.at(c.ticks))), graph_.nsPerTick};
      break;
    case CycleReading::Kind::OnLine: followLine(c); break;
  }
  const Nanos line = graph_.atNs;
  const Nanos heard = heardAt(c, line);
  const Nanos off = heard - predicted;
  if (measure(c, false, line))
    events_.push({.kind = OutputEvent::Kind::LeadChanged, .leadMs = msOf(lead()), .frames = cycleFramesOf(c, rate_)});
  // What lies between the graph and the device changed.
  if (std::abs(msOf(off)) > kShiftMs) {
    reanchor(heard, off);
    if (audible() && std::abs(msOf(off)) >= kLeadChangeMs)
      events_.push({.kind = OutputEvent::Kind::Shifted, .ms = msOf(off)});
    return true;
  }
  // On its line: the graph's word stands, frame for frame, and the length
  // of a frame follows the cycles slowly (a resampled stream's cycles hold
  // a frame more or less by turns).
  if (frame > anchor_.frame) {
    const double seen = static_cast<double>(heard - anchor_.systemNs) / static_cast<double>(frame - anchor_.frame);
    anchor_.nsPerFrame += 0.01 * (seen - anchor_.nsPerFrame);
  }
  anchor_.frame = frame;
  anchor_.systemNs = heard;
  mixer_.streamClock().publish(anchor_);
  return true;
}

// Stream time runs on at its pace through a hole, a move or a shift, and
// the frames from here on are heard where the graph says, `offNs` later
// than before: the steps after it keep the Run's grid in real time. So do
// those placed before it and not begun yet (nothing is sent ahead of the
// graph's cycle): they move the other way, and keep their time.
void GraphMachine::reanchor(Nanos heardNs, Nanos offNs, Mixer::Passed passed) {
  StreamClock& clock = mixer_.streamClock();
  anchor_ = clock.continueAt(heardNs, mixer_.renderedFrames(), anchor_.nsPerFrame);
  const std::uint32_t epoch = mixer_.shiftPending(std::llround(static_cast<double>(offNs) * rate_ * 1e-9), passed);
  clock.publishShifted(anchor_, epoch);
}

// A cycle whose buffer the data thread handed back after the graph's next
// cycle began (it began late, or was held while it rendered) missed its
// deadline: the sink played it as silence, while the position ran on whole.
// Told by the cycle after it, which knows when that one ended.
bool GraphMachine::endedLate(const Cycle& last, Nanos doneNs) const {
  const Nanos cycleNs = nanosOf(static_cast<double>(cycleFramesOf(last, rate_)), last.graphRate);
  return doneNs > 0 && doneNs - last.atNs > cycleNs;
}

// Something sounded within the last second, on this stream since it
// began or woke.
bool GraphMachine::audible() const {
  const std::int64_t quiet = mixer_.quietFrames();
  return static_cast<double>(quiet) < kAudibleForSeconds * rate_ && quiet < mixer_.renderedFrames() - attachFrame_;
}

// A minute with nothing to play (no sound, no step of a Run): the mixer
// falls asleep, unless a command came in between, and the loop thread is
// asked to give the stream up. A wake before it does keeps it.
void GraphMachine::askRestIfQuiet() {
  if (restAsked_.load(std::memory_order_relaxed)) return;
  const auto readyFrames = static_cast<std::int64_t>(static_cast<double>(readyForNs_) * 1e-9 * rate_);
  const std::int64_t quiet = std::min(mixer_.unusedFrames(), mixer_.renderedFrames() - attachFrame_);
  if (quiet <= readyFrames) return;
  if (mixer_.fallAsleep()) restAsked_.store(true, std::memory_order_release);
}

}  // namespace plat::audio

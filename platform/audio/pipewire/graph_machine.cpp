#include "platform/audio/pipewire/graph_machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::audio {

namespace {

Nanos nanosOf(double frames, double rate) { return static_cast<Nanos>(std::llround(frames * 1e9 / rate)); }

}  // namespace

GraphMachine::GraphMachine(Mixer& mixer, GraphServer& server, const ClockSource& clock, Nanos readyForNs,
                           Nanos askedCycleNs)
    : mixer_(mixer),
      server_(server),
      clock_(clock),
      rate_(mixer.sampleRate()),
      readyForNs_(readyForNs),
      askedCycleNs_(askedCycleNs) {
  sinceNs_ = answeredAtNs_ = syncedAtNs_ = clock_.now();
}

void GraphMachine::take(const GraphFact& fact) {
  if (gone()) return;
  switch (fact.kind) {
    case GraphFact::Kind::Streaming:
      streaming_ = true;
      if (state() == StreamState::Connecting) setState(StreamState::Opening);
      break;
    case GraphFact::Kind::Failed: fail(StreamState::Lost, fact.error); break;
    case GraphFact::Kind::Answer:
      syncPending_ = false;
      answeredAtNs_ = clock_.now();
      break;
    case GraphFact::Kind::Tick: tick(); break;
    case GraphFact::Kind::Start:
      if (state() == StreamState::Connecting || state() == StreamState::Opening) stand(StreamState::Starting);
      break;
    case GraphFact::Kind::Wake:
      // Only a resting stream has anything to do: the data thread decides
      // the rest, and no wake reaches here but after it has. A stream not
      // given up yet goes on; a new one is routed as every new stream is,
      // so it plays where the rest of the desktop does now.
      if (state() != StreamState::Resting) break;
      stand(StreamState::Waking);
      if (!pauseDue_.exchange(false, std::memory_order_relaxed) && !server_.connect())
        fail(StreamState::Lost, kNeverPlayed);
      break;
  }
}

// The clock stands where it is now, with the mixer's next frame there,
// until the graph's first cycle places the stream: a Run waits for the
// graph's start, its first step's light with it. The data thread renders
// nothing of the mixer before that cycle, so the frame is still.
void GraphMachine::stand(StreamState next) {
  StreamClock& clock = mixer_.streamClock();
  standing_ = clock.standingAt(clock_.now(), mixer_.renderedFrames());
  clock.publish(standing_);
  sinceNs_ = clock_.now();
  setState(next);
}

void GraphMachine::fail(StreamState s, int error) {
  error_.store(error, std::memory_order_relaxed);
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
    fail(StreamState::Hung, 0);
    return;
  }
  if (!syncPending_ && now - syncedAtNs_ >= kSyncEveryNs) {
    syncPending_ = true;
    syncedAtNs_ = now;
    server_.sync();
  }
  switch (state()) {
    case StreamState::Connecting:
    case StreamState::Starting:
    case StreamState::Waking:
      if (now - sinceNs_ > kStartWithinNs) fail(StreamState::Lost, kNeverPlayed);
      break;
    case StreamState::Playing:
      // A stream the graph stopped calling plays nothing: hung where the
      // server answers nothing either (it is stopped), else lost (the
      // stream unlinked, with no sink to go to); either way the silent
      // output keeps time and a new stream is tried.
      if (now - lastCycleNs_.load(std::memory_order_relaxed) > kHungAfterNs) {
        if (syncPending_ && now - syncedAtNs_ > kTickEveryNs) fail(StreamState::Hung, 0);
        else fail(StreamState::Lost, kNoLongerPlayed);
      }
      break;
    case StreamState::Resting:
      if (pauseDue_.exchange(false, std::memory_order_relaxed)) server_.disconnect();
      break;
    default: break;
  }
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
  return std::max(askedCycleNs_, nanosOf(static_cast<double>(c.frames), rate_)) + holdsNs(c) +
         std::max<Nanos>(0, lineNs - c.atNs) + static_cast<Nanos>(kMarginMs * kNanosPerMs);
}

// A cycle's length in the graph's frames, from what it asks of the stream
// at the stream's rate; a length the graph runs at, a power of two, where
// it lies within a frame or two of one.
std::int64_t GraphMachine::cycleFramesOf(const Cycle& c) const {
  const std::int64_t frames = std::llround(static_cast<double>(c.frames) * c.graphRate / rate_);
  std::int64_t power = 1;
  while (power * 2 <= frames + 2) power *= 2;
  return std::abs(frames - power) <= 2 ? power : frames;
}

bool GraphMachine::measure(const Cycle& c, bool afresh, Nanos lineNs) {
  const Nanos needed = leadFor(c, lineNs);
  const Nanos lead = leadNs_.load(std::memory_order_relaxed);
  graphRate_.store(c.graphRate, std::memory_order_relaxed);
  const auto step = static_cast<Nanos>(kLeadChangeMs * kNanosPerMs);
  const bool changed = leadKnown_ && (afresh ? std::abs(needed - lead) >= step : needed - lead >= step);
  // Each change moves the beat: a small one is left to the margin.
  if (!leadKnown_ || changed) leadNs_.store(needed, std::memory_order_relaxed);
  leadKnown_ = true;
  heard_.store(true, std::memory_order_release);
  return changed;
}

void GraphMachine::process(const Cycle& c, float* out) {
  lastCycleNs_.store(c.atNs, std::memory_order_relaxed);
  const StreamState s = state();
  switch (s) {
    case StreamState::Starting:
    case StreamState::Waking: attach(c); break;
    case StreamState::Playing: follow(c); break;
    case StreamState::Opening:
      // Before the output renders, the lead its first sounds need.
      measure(c, false, c.atNs);
      [[fallthrough]];
    default:
      std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(c.frames));
      last_ = c;
      return;
  }
  mixer_.render(out, c.frames);
  last_ = c;
  restIfQuiet();
}

// The first cycle after a start or a wake: stream time, which stood since
// then, runs on from here, the mixer's next frame heard when the graph
// says. Every step placed before keeps its place on the Run's grid, all of
// them later by the graph's start.
void GraphMachine::attach(const Cycle& c) {
  if (measure(c, true, c.atNs)) events_.push({.kind = OutputEvent::Kind::LeadChanged, .leadMs = msOf(lead())});
  graph_ = GraphLine{c.ticks, c.atNs, 1e9 / c.graphRate};
  quantum_ = cycleFramesOf(c);
  attachFrame_ = mixer_.renderedFrames();
  anchor_ = Anchor{attachFrame_, heardAt(c, c.atNs), 1e9 / rate_, standing_.frameOffset};
  mixer_.streamClock().publish(anchor_);
  setState(StreamState::Playing);
}

// Where the graph's position stands in time: the driver's frames are heard
// one after another at its rate, whatever its cycle. A driver that runs on
// a timer (a null sink) stamps each cycle with when it was due, and when
// the cycle changes length (another client asks for a shorter one, or
// stops asking) the stamps step off the frames by up to a cycle, for good:
// what the sink takes stays whole, and a recording of it shows no step. So
// the line is the position's, and a stamp pulls it only by a little, where
// it lies near: enough to follow a device whose clock runs a little fast
// or slow against the system's.
Nanos GraphMachine::followGraph(const Cycle& c) {
  const double elapsed = static_cast<double>(c.ticks - graph_.ticks);
  const double onLine = static_cast<double>(graph_.atNs) + elapsed * graph_.nsPerTick;
  const double stampOff = static_cast<double>(c.atNs) - onLine;
  graph_.ticks = c.ticks;
  graph_.atNs = static_cast<Nanos>(std::llround(onLine));
  if (std::abs(stampOff) < kFollowStampNs && elapsed > 0) {
    graph_.atNs += static_cast<Nanos>(std::llround(0.05 * stampOff));
    graph_.nsPerTick += 0.001 * stampOff / elapsed;
  }
  return graph_.atNs;
}

// Each cycle after it: where the graph says this cycle's frames are heard,
// against where the cycles before put them.
void GraphMachine::follow(const Cycle& c) {
  const std::int64_t frame = mixer_.renderedFrames();
  const Nanos predicted =
      anchor_.systemNs +
      static_cast<Nanos>(std::llround(static_cast<double>(frame - anchor_.frame) * anchor_.nsPerFrame));
  // A new driver's first cycle repeats the position of the last: the
  // server moved the stream to another sink, whose line begins here.
  if (last_ && c.ticks == last_->ticks) {
    graph_ = GraphLine{c.ticks, c.atNs, 1e9 / c.graphRate};
    const Nanos heard = heardAt(c, c.atNs);
    const bool leadChanged = measure(c, true, c.atNs);
    reanchor(heard, heard - predicted);
    events_.push(
        {.kind = OutputEvent::Kind::Moved, .ms = msOf(heard - predicted), .leadMs = leadChanged ? msOf(lead()) : 0});
    return;
  }
  const Nanos line = followGraph(c);
  const Nanos heard = heardAt(c, line);
  const Nanos off = heard - predicted;
  if (measure(c, false, line))
    events_.push({.kind = OutputEvent::Kind::LeadChanged, .leadMs = msOf(lead()), .frames = cycleFramesOf(c)});
  // A cycle that did not take the stream leaves its frames out of the
  // position: a jump of the position past the frames the last cycle asked
  // for, by a cycle or more. The last cycle's length in the graph's frames
  // is what the position moved by the cycle before, where that asked for as
  // many (a resampled stream is asked a frame more or less by turns).
  std::int64_t holeFrames = 0;
  if (last_) {
    const std::int64_t moved = static_cast<std::int64_t>(c.ticks - last_->ticks);
    const std::int64_t asked = cycleFramesOf(*last_);
    const std::int64_t length = std::abs(asked - quantum_) <= 2 ? quantum_ : asked;
    holeFrames = moved - length;
    if (holeFrames < std::max<std::int64_t>(8, length / 4)) holeFrames = 0;
    if (holeFrames == 0 && std::abs(moved - asked) <= 2) quantum_ = moved;
  }
  if (holeFrames > 0) {
    // Whether said or not (a hole in silence counts none), the clock
    // re-anchors on it, so the steps after it keep the Run's grid.
    reanchor(heard, off);
    if (audible()) events_.push({.kind = OutputEvent::Kind::GraphHole, .ms = msOf(off), .frames = holeFrames});
    return;
  }
  // What lies between the graph and the device changed.
  if (std::abs(msOf(off)) > kShiftMs) {
    reanchor(heard, off);
    if (audible() && std::abs(msOf(off)) >= kLeadChangeMs)
      events_.push({.kind = OutputEvent::Kind::Shifted, .ms = msOf(off)});
    return;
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
}

// Stream time runs on at its pace through a hole, a move or a shift, and
// the frames from here on are heard where the graph says, `offNs` later
// than before: the steps after it keep the Run's grid in real time. So do
// those placed before it and not begun yet (nothing is sent ahead of the
// graph's cycle): they move the other way, and keep their time.
void GraphMachine::reanchor(Nanos heardNs, Nanos offNs) {
  StreamClock& clock = mixer_.streamClock();
  anchor_ = clock.continueAt(heardNs, mixer_.renderedFrames(), anchor_.nsPerFrame);
  const std::uint32_t epoch = mixer_.shiftPending(std::llround(static_cast<double>(offNs) * rate_ * 1e-9));
  clock.publishShifted(anchor_, epoch);
}

// Something sounded within the last second, on this stream since it
// began or woke.
bool GraphMachine::audible() const {
  const std::int64_t quiet = mixer_.quietFrames();
  return static_cast<double>(quiet) < kAudibleForSeconds * rate_ && quiet < mixer_.renderedFrames() - attachFrame_;
}

// A minute with nothing to play (no sound, no step of a Run): the stream
// rests, so that the graph may suspend. The state says so before the mixer
// falls asleep, so a wake that follows finds it resting; where a command
// came in between, the stream plays on, unless a wake has already taken it.
void GraphMachine::restIfQuiet() {
  const auto readyFrames = static_cast<std::int64_t>(static_cast<double>(readyForNs_) * 1e-9 * rate_);
  const std::int64_t quiet = std::min(mixer_.unusedFrames(), mixer_.renderedFrames() - attachFrame_);
  if (quiet <= readyFrames) return;
  setState(StreamState::Resting);
  if (mixer_.fallAsleep()) {
    pauseDue_.store(true, std::memory_order_relaxed);
    return;
  }
  StreamState resting = StreamState::Resting;
  state_.compare_exchange_strong(resting, StreamState::Playing, std::memory_order_acq_rel);
}

}  // namespace plat::audio

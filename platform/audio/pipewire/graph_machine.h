#pragma once
// The life of a stream in a PipeWire graph, as one state machine. The graph
// calls the stream at each of its cycles, on PipeWire's real-time data
// thread, and says exactly where that cycle stands: its start on the
// monotonic clock, its position in the graph's frames, the driver that runs
// it, what lies between the stream and the device. So the clock is anchored
// on the graph's own word at every cycle, with nothing to ask and nothing to
// hold; what each cycle shows against the one before (a hole, a move, a
// shift, a driver's new stamps) is read by one pure function, readCycle().
//
// Two threads meet here, and share no lock. The data thread runs `process`
// at each cycle: it renders the mixer, places the clock at a start or a
// wake, follows it, and reports what it found: through atomics (the lead,
// the last cycle, that the stream is placed, that the mixer fell asleep)
// and through the events queue. It never waits, logs or allocates, and it
// changes no state. The loop thread (libpipewire's, or another under its
// lock) runs `take`, and is the one decider: every change of state, every
// connect and disconnect, is made there, from the facts the server brings
// and from what the data thread reported.
//
// The unit tests drive the same machine on a virtual clock against a
// scripted graph.

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/audio/mixer.h"
#include "platform/audio/output_events.h"
#include "platform/audio/stream_state.h"
#include "platform/audio/timeline.h"

namespace plat::audio {

// What the graph says of one cycle, as the process callback reads it
// (pw_stream_get_time_n, the graph's position, and the buffer it hands out).
struct Cycle {
  Nanos atNs = 0;                   // the cycle's start, on the platform's system clock
  std::uint64_t ticks = 0;          // the graph's position, in its frames
  int graphRate = 48000;            // of ticks and delay
  std::int64_t delayFrames = 0;     // between the graph and the device, graph frames
  std::int64_t queuedFrames = 0;    // what the stream has queued, its own frames
  std::int64_t bufferedFrames = 0;  // what the stream's resampler holds, its own frames
  int frames = 0;                   // the stream's frames the graph asks for now
  std::uint32_t driverId = 0;       // the node that drives the graph (0: not known)
  bool discont = false;             // the driver marked its position discontinuous
  // When the data thread handed back the stream's buffer of the cycle
  // before, on the platform's system clock (0: not known).
  Nanos previousDoneNs = 0;
};

// The graph's position on the system clock: `ticks` heard at `atNs`, a tick
// `nsPerTick` long.
struct GraphLine {
  std::uint64_t ticks = 0;
  Nanos atNs = 0;
  double nsPerTick = 0;
  double at(std::uint64_t t) const {
    return static_cast<double>(atNs) + static_cast<double>(static_cast<std::int64_t>(t - ticks)) * nsPerTick;
  }
};

// What a cycle of a playing stream shows against the cycle before it.
struct CycleReading {
  enum class Kind : std::uint8_t {
    // The graph runs on as it did: its word is followed, frame for frame.
    OnLine,
    // No new position (a second call in one cycle, or a driver's marked
    // discontinuity): nothing to follow.
    Repeat,
    // Another driver runs the stream: the server moved it to another sink.
    Moved,
    // Cycles that did not take the stream: a jump of the position by
    // `holeFrames` more than the cycle before asked for.
    Hole,
    // The driver's stamps stepped off the position's line, and what lies
    // between it and the device moved the other way by as much: a device's
    // driver that wakes when its fill reaches a new cycle's mark. The
    // frames are heard where they were; the line is taken again.
    Restamped,
    // The driver's stamps stepped later, with the same cycle and delay, and
    // the next cycle confirmed it: the device ran dry and its driver started
    // again from a late wake-up. The frames from here on are heard
    // `stepNs` later: a drop-out, and the line taken again.
    DeviceDropout,
    // The driver's stamps stepped off once, not yet confirmed, or where the
    // cycle changed length (a timer-driven sink re-armed): the line stands.
    StampAside,
  };
  Kind kind = Kind::OnLine;
  std::int64_t holeFrames = 0;
  Nanos stepNs = 0;
};

// What readCycle() keeps from one cycle to the next.
struct CycleHistory {
  std::optional<Cycle> last;
  std::int64_t quantum = 0;  // the graph's frames of a cycle, as last seen
  int sameLengthCycles = 0;  // cycles in a row of one length, this one among them
  // How far a timer-driven driver's stamps stand off the position's line
  // since the cycle last changed length.
  Nanos stampAsideNs = 0;
  Nanos pendingStepNs = 0;  // a stamp step seen once, waiting for the next to confirm it
};

// Reads `now` against the cycle before it and the graph's line, for a
// stream at `streamRate`: pure, so that the rules can be held against
// traces of what PipeWire's drivers do. Updates `history`.
CycleReading readCycle(const Cycle& now, const GraphLine& line, double streamRate, CycleHistory& history);

// A cycle's length in the graph's frames, from what it asks of the stream
// at the stream's rate.
std::int64_t cycleFramesOf(const Cycle& c, double streamRate);

// What the machine asks of the graph, from the loop thread. Each answer
// comes later as a fact, or never from a server that hangs.
class GraphServer {
 public:
  virtual ~GraphServer() = default;
  // A new stream, which the session manager links where it sends every
  // new stream (false if refused at once); and the stream given up, so that
  // the graph, asked for nothing, may suspend.
  virtual bool connect() = 0;
  virtual void disconnect() = 0;
  // Anything the server must answer (a round trip of the core): how the
  // machine learns that it lives.
  virtual void sync() = 0;
};

struct GraphFact {
  enum class Kind : std::uint8_t {
    Streaming,  // the stream is linked into the graph and runs
    Failed,     // the core or the stream failed; `error` says why (negative errno)
    Answer,     // the answer to sync
    Tick,       // the loop's timer: now is the time to look
    Start,      // the output renders the mixer from now on
    Wake,       // the event loop is about to place a sound
  };
  Kind kind;
  int error = 0;
};

// Why a stream was lost.
enum class GraphLoss : std::uint8_t {
  None,
  Failed,          // the core or the stream failed, with an errno (GraphMachine::error())
  NeverPlayed,     // linked, but the graph did not call it within the bound
  NoLongerPlayed,  // the graph stopped calling it while the server answers
  ServerHung,      // the server stopped answering
};

class GraphMachine {
 public:
  // How often the loop thread looks, while the stream lives and at rest,
  // and how often it asks whether the server lives.
  static constexpr Nanos kTickEveryNs = 100 * kNanosPerMs;
  static constexpr Nanos kRestingTickEveryNs = 500 * kNanosPerMs;
  static constexpr Nanos kSyncEveryNs = 1'000 * kNanosPerMs;
  // A cycle whose frames come this much sooner or later than the cycle
  // before put them is a shift of the stream: the graph's word is
  // followed at once. Within it the graph's word stands all the same (a
  // resampled stream's cycles hold a fraction of a frame more or less).
  static constexpr double kShiftMs = 0.25;

  // `askedCycleNs`: the cycle the stream asks the graph for (its
  // node.latency), 0 for none. The lead covers it even while the graph
  // runs shorter cycles for another client, so that it holds, unchanged,
  // when that client goes.
  GraphMachine(Mixer& mixer, GraphServer& server, const ClockSource& clock, Nanos readyForNs = kReadyForNs,
               Nanos askedCycleNs = 0);

  // The loop thread, under its lock (the event loop's wake and the
  // watcher's start too).
  void take(const GraphFact& fact);
  // The cycle the stream was given in the end (an environment's override of
  // what it asked), before it runs.
  void setAskedCycle(Nanos ns) { askedCycleNs_.store(ns, std::memory_order_relaxed); }
  // The data thread, at each cycle: renders `cycle.frames` interleaved
  // stereo frames into `out`.
  void process(const Cycle& cycle, float* out);

  // The watcher found the stream held (no cycle took the mixer's frames for
  // longer than the lead; any thread, no lock): the first cycle after it
  // drops the sounds whose time passed in the hold, and ends those the
  // hold cut. A graph driven by a timer (a null sink) runs the cycles it
  // missed at once when it goes on, and would take them up there, stamped
  // in the past: heard late, one on the next.
  void noticeHold() { holdNoticed_.store(true, std::memory_order_release); }

  StreamState state() const { return state_.load(std::memory_order_acquire); }
  bool gone() const {
    const StreamState s = state();
    return s == StreamState::Lost || s == StreamState::Hung;
  }
  GraphLoss loss() const { return loss_.load(std::memory_order_relaxed); }
  // The errno of a failed core or stream (negative).
  int error() const { return error_.load(std::memory_order_relaxed); }
  OutputEvents& events() { return events_; }
  // How far ahead of its event a sound is placed: what the graph asks of
  // the stream at a cycle and holds beyond it (its delay, what is queued,
  // what the resampler holds), the most a cycle has needed since the stream
  // began or woke, and a margin. Any thread.
  Nanos lead() const { return leadNs_.load(std::memory_order_relaxed); }
  int graphRate() const { return graphRate_.load(std::memory_order_relaxed); }
  Nanos askedCycle() const { return askedCycleNs_.load(std::memory_order_relaxed); }
  // The graph has called the stream: the lead is measured (any thread).
  bool heard() const { return heard_.load(std::memory_order_acquire); }
  // The data thread has placed the stream for the last start or wake, at
  // its first cycle since (any thread).
  bool placed() const {
    return placedGenSeen_.load(std::memory_order_acquire) == startGen_.load(std::memory_order_acquire);
  }
  Nanos tickEveryNs() const { return state() == StreamState::Resting ? kRestingTickEveryNs : kTickEveryNs; }

 private:
  // The loop thread's.
  void setState(StreamState s) { state_.store(s, std::memory_order_release); }
  void fail(StreamState s, GraphLoss loss, int error = 0);
  void tick();
  void place(StreamState next, bool stand);
  void connectAnew();
  void restIfAsked();
  void decide();

  // The data thread's.
  Nanos heardAt(const Cycle& c, Nanos cycleNs) const;
  Nanos holdsNs(const Cycle& c) const;
  Nanos leadFor(const Cycle& c, Nanos lineNs) const;
  // Sets the lead from this cycle: grown at once where it needs more; a
  // new stream's measured afresh. True when a lead already in use changed.
  bool measure(const Cycle& c, bool afresh, Nanos lineNs);
  void attach(const Cycle& c);
  // False for a call whose frames are heard nowhere: the mixer is not
  // rendered into it.
  bool follow(const Cycle& c);
  void followLine(const Cycle& c);
  void reanchor(Nanos heardNs, Nanos offNs, Mixer::Passed passed = Mixer::Passed::BeginLate);
  bool endedLate(const Cycle& last, Nanos doneNs) const;
  bool audible() const;
  void askRestIfQuiet();
  double msOf(Nanos ns) const { return static_cast<double>(ns) / kNanosPerMs; }

  Mixer& mixer_;
  GraphServer& server_;
  const ClockSource& clock_;
  const double rate_;
  const Nanos readyForNs_;

  // The loop thread's.
  Nanos sinceNs_ = 0;     // of the start or wake that waits for the first cycle
  Nanos syncedAtNs_ = 0;  // when the last sync was asked
  Nanos lookedAtNs_ = 0;  // the last tick
  bool syncPending_ = false;
  bool connected_ = true;  // a stream is asked of the graph (the output connects the first)

  // The data thread's.
  CycleHistory history_;
  GraphLine graph_;
  Anchor anchor_;
  std::int64_t attachFrame_ = 0;
  std::uint32_t placedGen_ = 0;  // the start or wake this stream was placed for
  bool leadKnown_ = false;

  // Between them. The loop thread writes the state, the generation of the
  // start or wake and its standing anchor (published before it); the data
  // thread answers with the generation it placed the stream for, and asks
  // for a rest.
  std::atomic<StreamState> state_{StreamState::Connecting};
  std::atomic<GraphLoss> loss_{GraphLoss::None};
  std::atomic<int> error_{0};
  std::atomic<Nanos> askedCycleNs_;
  std::atomic<Nanos> leadNs_{0};
  std::atomic<int> graphRate_{0};
  std::atomic<bool> heard_{false};
  std::atomic<Nanos> lastCycleNs_{0};
  std::atomic<std::uint32_t> startGen_{0};
  std::atomic<std::uint32_t> placedGenSeen_{0};
  std::atomic<bool> holdNoticed_{false};
  std::atomic<bool> restAsked_{false};
  Anchor standing_;
  bool stands_ = false;  // the clock stands until the first cycle (else it runs on)
  OutputEvents events_;
};

}  // namespace plat::audio

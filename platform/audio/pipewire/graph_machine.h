#pragma once
// The life of a stream in a PipeWire graph, as one state machine. The graph
// calls the stream at each of its cycles, on PipeWire's real-time data
// thread, and says exactly where that cycle stands: its start on the
// monotonic clock, its position in the graph's frames, what lies between
// the stream and the device. So the clock is anchored on the graph's own
// word at every cycle, with nothing to ask and nothing to hold: a cycle
// that did not take the stream shows as a jump of the position, and a move
// to another sink as a new driver, whose first cycle repeats the position
// of the last.
//
// Two threads meet here, and share no lock. The data thread runs
// `process` at each cycle: it renders the mixer, publishes the clock's
// anchor, and finds holes, moves and the rest; it never waits, logs or
// allocates, and hands what it found to the watcher through a queue. The
// loop thread (libpipewire's, or another under its lock) runs `take`: it
// starts and wakes the stream, asks the server whether it lives, and
// decides when it is lost or hung. They hand each other the state through
// an atomic, and each publishes the clock only in states the other does
// not: the data thread while the stream plays, the loop thread at a start
// or a wake, before the data thread's first cycle.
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
// (pw_stream_get_time_n, and the buffer it hands out).
struct Cycle {
  Nanos atNs = 0;                   // the cycle's start, on the platform's system clock
  std::uint64_t ticks = 0;          // the graph's position, in its frames
  int graphRate = 48000;            // of ticks and delay
  std::int64_t delayFrames = 0;     // between the graph and the device, graph frames
  std::int64_t queuedFrames = 0;    // what the stream has queued, its own frames
  std::int64_t bufferedFrames = 0;  // what the stream's resampler holds, its own frames
  int frames = 0;                   // the stream's frames the graph asks for now
};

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
  // A cycle's stamp this near the graph's line pulls it a little; one
  // further off moves nothing (a timer-driven sink's stamps step off its
  // frames when the cycle changes length).
  static constexpr double kFollowStampNs = 1'000'000;
  // The error of a stream that never played, or stopped being played.
  static constexpr int kNeverPlayed = -1;
  static constexpr int kNoLongerPlayed = -2;

  // `askedCycleNs`: the cycle the stream asks the graph for (its
  // node.latency), 0 for none. The lead covers it even while the graph
  // runs shorter cycles for another client, so that it holds, unchanged,
  // when that client goes.
  GraphMachine(Mixer& mixer, GraphServer& server, const ClockSource& clock, Nanos readyForNs = kReadyForNs,
               Nanos askedCycleNs = 0);

  // The loop thread, under its lock (the event loop's wake and the
  // watcher's start too).
  void take(const GraphFact& fact);
  // The data thread, at each cycle: renders `cycle.frames` interleaved
  // stereo frames into `out`.
  void process(const Cycle& cycle, float* out);

  StreamState state() const { return state_.load(std::memory_order_acquire); }
  bool gone() const {
    const StreamState s = state();
    return s == StreamState::Lost || s == StreamState::Hung;
  }
  int error() const { return error_.load(std::memory_order_relaxed); }
  OutputEvents& events() { return events_; }
  // How far ahead of its event a sound is placed: what the graph asks of
  // the stream at a cycle and holds beyond it (its delay, what is queued,
  // what the resampler holds), the most a cycle has needed since the stream
  // began or woke, and a margin. Any thread.
  Nanos lead() const { return leadNs_.load(std::memory_order_relaxed); }
  int graphRate() const { return graphRate_.load(std::memory_order_relaxed); }
  // The graph has called the stream: the lead is measured (any thread).
  bool heard() const { return heard_.load(std::memory_order_acquire); }
  Nanos tickEveryNs() const { return state() == StreamState::Resting ? kRestingTickEveryNs : kTickEveryNs; }

 private:
  void setState(StreamState s) { state_.store(s, std::memory_order_release); }
  void fail(StreamState s, int error);
  void tick();
  void stand(StreamState next);
  // The data thread's parts.
  Nanos heardAt(const Cycle& c, Nanos cycleNs) const;
  Nanos holdsNs(const Cycle& c) const;
  Nanos followGraph(const Cycle& c);
  std::int64_t cycleFramesOf(const Cycle& c) const;
  Nanos leadFor(const Cycle& c, Nanos lineNs) const;
  // Sets the lead from this cycle: grown at once where it needs more; a
  // new stream's measured afresh. True when a lead already in use changed.
  bool measure(const Cycle& c, bool afresh, Nanos lineNs);
  void attach(const Cycle& c);
  void follow(const Cycle& c);
  void reanchor(Nanos heardNs, Nanos offNs);
  bool audible() const;
  void restIfQuiet();
  double msOf(Nanos ns) const { return static_cast<double>(ns) / kNanosPerMs; }

  Mixer& mixer_;
  GraphServer& server_;
  const ClockSource& clock_;
  const double rate_;
  const Nanos readyForNs_;
  const Nanos askedCycleNs_;

  // The loop thread's.
  Nanos sinceNs_ = 0;       // of the start or wake that waits for the first cycle
  Nanos syncedAtNs_ = 0;    // when the last sync was asked
  Nanos answeredAtNs_ = 0;  // when the server last answered
  Nanos lookedAtNs_ = 0;    // the last tick
  bool syncPending_ = false;
  bool streaming_ = false;

  // The data thread's.
  std::optional<Cycle> last_;
  // The graph's position on the system clock: `ticks` heard at `atNs`.
  struct GraphLine {
    std::uint64_t ticks = 0;
    Nanos atNs = 0;
    double nsPerTick = 0;
  };
  GraphLine graph_;
  std::int64_t quantum_ = 0;  // the graph's frames of a cycle, as last seen
  Anchor anchor_;
  std::int64_t attachFrame_ = 0;
  bool leadKnown_ = false;

  // Between them.
  std::atomic<StreamState> state_{StreamState::Connecting};
  std::atomic<int> error_{0};
  std::atomic<Nanos> leadNs_{0};
  std::atomic<int> graphRate_{0};
  std::atomic<bool> heard_{false};
  std::atomic<Nanos> lastCycleNs_{0};
  // The data thread found the stream quiet for its minute: the loop
  // thread gives it up.
  std::atomic<bool> pauseDue_{false};
  // The standing anchor of a start or wake, published before the state
  // that hands the clock to the data thread.
  Anchor standing_;
  OutputEvents events_;
};

}  // namespace plat::audio

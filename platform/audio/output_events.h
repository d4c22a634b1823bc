#pragma once
// What befalls an output's stream, handed to the one who watches it (the
// output switch), in the order it happened: the stream ran dry, the server
// or its graph dropped it, the server moved it, its lead changed. The
// output's thread hands each in as it finds it, without waiting or
// allocating; the watcher takes them, says them and acts on them.

#include <atomic>
#include <cstdint>

#include <readerwriterqueue/readerwriterqueue.h>

namespace plat::audio {

struct OutputEvent {
  enum class Kind : std::uint8_t {
    // The stream's own buffer ran empty while something sounded: `ms` long
    // (0 where the output cannot tell). A larger buffer cures it.
    Underrun,
    // The server's own drop-out while the stream held data (a sink or graph
    // that was late): the stream was heard `ms` later from then on. No
    // buffer of ours cures it.
    ServerDropout,
    // Cycles of the server's graph that did not take the stream: `ms` of its
    // sound lost, `frames` of the graph's.
    GraphHole,
    // The stream is heard `ms` later than its clock put it (sooner where
    // negative), with nothing lost and no move: a server's reports that the
    // clock stood on came late, or the graph's delay changed. Followed, so
    // the beat keeps real time, and said, as it moves the steps placed
    // before it.
    Shifted,
    // The server moved the stream to another sink: heard `ms` later there
    // (sooner where negative); `leadMs`, where the sink holds another
    // latency, the output's new lead (0: the same).
    Moved,
    // A new stream, or a longer cycle of the graph, brought another lead:
    // the output's `leadMs` now.
    LeadChanged,
  };
  Kind kind = Kind::Underrun;
  double ms = 0;
  double leadMs = 0;
  std::int64_t frames = 0;
};

// A fixed queue from the output's thread (one at a time) to the watcher's.
// An event that finds it full is dropped and counted, and the watcher says
// the count: the output's thread never waits, and a watcher that looks four
// times a second keeps it nearly empty.
class OutputEvents {
 public:
  static constexpr std::size_t kCapacity = 256;
  OutputEvents() : queue_(kCapacity) {}
  // The output's thread: never allocates or waits.
  void push(const OutputEvent& event) noexcept {
    if (!queue_.try_enqueue(event)) dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  // The watcher's thread.
  bool take(OutputEvent& event) { return queue_.try_dequeue(event); }
  int dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  moodycamel::ReaderWriterQueue<OutputEvent> queue_;
  std::atomic<int> dropped_{0};
};

// What a watcher has taken of one output's events so far.
struct EventTally {
  int underruns = 0, serverDropouts = 0, graphHoles = 0, shifts = 0, moves = 0, leadChanges = 0;
  void count(const OutputEvent& e) {
    switch (e.kind) {
      case OutputEvent::Kind::Underrun: ++underruns; break;
      case OutputEvent::Kind::ServerDropout: ++serverDropouts; break;
      case OutputEvent::Kind::GraphHole: ++graphHoles; break;
      case OutputEvent::Kind::Shifted: ++shifts; break;
      case OutputEvent::Kind::Moved: ++moves; break;
      case OutputEvent::Kind::LeadChanged: ++leadChanges; break;
    }
  }
};

}  // namespace plat::audio

#pragma once
// The mixer behind Sound. Two one-way lanes join it to the event loop:
// commands go down a fixed-size single-producer single-consumer queue, and
// what the loop needs back (where frames lie in time, what started when)
// comes back as atomics and a second preallocated queue.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <readerwriterqueue/readerwriterqueue.h>

#include "platform/audio/timeline.h"

namespace plat::audio {

inline constexpr int kMaxSlots = 128;

// A mono sample buffer at the mixer's rate. Owned by the event loop's side
// for the whole run; the audio thread only reads it.
struct SampleView {
  const float* data = nullptr;
  std::int64_t length = 0;
};

struct Command {
  // KeepReady: sounds are coming (a step of a Run fired): nothing to play,
  // but the output counts its quiet from here.
  enum class Kind : std::uint8_t { AddSound, Play, Stop, SetGains, KeepReady };
  Kind kind;
  std::int16_t slot;
  std::int64_t frame = 0;  // Play, Stop: where on the stream's frame line
  float gainLeft = 0, gainRight = 0;
  SampleView sound;  // AddSound
  // Play, Stop: the epoch of the stream clock's anchor the frame was
  // reckoned by (StreamClock::place).
  std::uint32_t epoch = 0;
};

// What actually happened, for tests and benchmarks: the frame at which a
// play started (late plays start at the first frame not yet rendered), the
// frame at which a stop began its fade, a start not yet begun that a shift
// moved (from `requestedFrame` to `frame`), and one that a shift dropped
// (placed at `requestedFrame`).
struct MixEvent {
  enum class Kind : std::uint8_t { Started, Stopped, Moved, Dropped };
  Kind kind;
  std::int16_t slot;
  std::int64_t requestedFrame;
  std::int64_t frame;
};

class Mixer {
 public:
  explicit Mixer(double sampleRate);

  double sampleRate() const { return streamClock_.sampleRate(); }
  // Where the stream is: published by the output's thread, read anywhere.
  StreamClock& streamClock() { return streamClock_; }
  const StreamClock& streamClock() const { return streamClock_; }

  // Event loop: queues a command for the next render. Never blocks; the
  // queue grows (on this thread) only if a burst outruns its capacity.
  void send(const Command& command);
  // Event loop: the next record of what happened, if any.
  bool takeEvent(MixEvent& event) { return events_.try_dequeue(event); }

  // Audio thread: renders `frames` interleaved stereo frames into `out` and
  // moves the stream on. Never locks, allocates, logs or waits.
  void render(float* out, int frames);
  // Audio thread: the first frame the next render() writes.
  std::int64_t renderedFrames() const { return rendered_; }
  // Audio thread: how many frames the renders since anything last sounded
  // or waited to start have been silent.
  std::int64_t quietFrames() const { return quietFrames_; }
  // Audio thread: how many of them came since the event loop last said
  // sounds were coming (KeepReady) too: how long an output has had nothing
  // to do, which a Run with no step lit keeps short.
  std::int64_t unusedFrames() const { return unusedFrames_; }
  // Plays placed on a frame already rendered (the event loop handled their
  // steps later than the lead's margin covers), begun late or dropped; any
  // thread.
  int latePlays() const { return latePlays_.load(std::memory_order_relaxed); }
  // Starts dropped because their time had passed by more than
  // kLatestStartMs when they could first be rendered: placed late, or
  // moved by a shift onto frames already rendered (a hold of the stream);
  // not those due in a silence no output played (Passed::Drop), which go
  // with the loss the watcher says; any thread.
  int droppedPlays() const { return droppedPlays_.load(std::memory_order_relaxed); }
  // How many times render() has run: an output that has stopped taking
  // the mixer's frames shows it here (any thread).
  std::uint64_t renders() const { return renders_.load(std::memory_order_relaxed); }

  // Audio thread: the output re-anchors the stream clock so that the
  // frames from here on are heard `frames` later (sooner, negative) than
  // before, where it can keep every sound not yet begun at its time (its
  // frames are the graph's, none sent ahead): the starts and stops placed
  // are moved the other way, and so is every command still to come that
  // was reckoned by the anchor before. Answers the new epoch, for the
  // anchor that says so (StreamClock::publishShifted). A start whose frame
  // has passed begins at once, late (`BeginLate`: a hole cut into it), or is
  // dropped (`Drop`: it belongs to a silence no output played); either way
  // one late by more than kLatestStartMs is dropped.
  enum class Passed : std::uint8_t { BeginLate, Drop };
  std::uint32_t shiftPending(std::int64_t frames, Passed passed = Passed::BeginLate);
  // Audio thread: the sounds that have begun end here, unheard from now
  // on: an output that takes over from one that played into nothing (the
  // silent output, after a loss) does not play hits on from their middle.
  // Starts not yet begun stay.
  void endSounding();
  // Audio thread: the same for what an output sent and then lost unheard
  // from mixer frame `frame` on (a server's buffer dropped after a hold):
  // what began before it ends; what began in it was never heard, and counts
  // as dropped.
  void endSoundingFrom(std::int64_t frame);
  // Audio thread: at the next render, once the commands waiting are taken,
  // the starts not begun whose frame lies before `frame` (the one due now)
  // by more than kLatestStartMs are dropped and counted: their time passed
  // while the output took nothing.
  void dropPassed(std::int64_t frame) { dropPassedBefore_ = frame; }

  // An output may stop asking for frames while all is quiet, to save the
  // machine the wake-ups. It goes to sleep only with no command waiting
  // (audio thread; false if one is); wake() (event loop) brings it back at
  // once, through the output's waker. The event loop wakes it before it
  // reckons a play's frame (a woken output re-anchors the stream clock) and
  // again once the command is queued: an output that went back to sleep in
  // between, before the command was there to keep it up, is woken for it.
  bool fallAsleep();
  void wake();
  // Whether it sleeps now, no wake having come since (any thread).
  bool asleep() const { return asleep_.load(std::memory_order_seq_cst); }
  // Set by the output that can sleep, cleared (empty) before it goes.
  void setWaker(std::function<void()> waker);

  // The fade of a stop, and of a play cut short by its own restart.
  static constexpr double kFadeMs = 5.0;
  // The one rule for a start whose frame has passed before it could be
  // rendered, on every output: late by at most this, it begins at the first
  // frame not yet rendered; later, it is dropped and counted, never heard
  // late. Half the shortest step (the scheduler runs no timer faster than
  // 10 ms), so a late start never reaches the next step's onset and two
  // steps never sound as one; and under what is heard as off the beat: at
  // the default step of 150 ms, 5 ms is 3 % of the step, against the 4 to
  // 6 ms a listener first tells from an even pulse.
  static constexpr double kLatestStartMs = 5.0;
  // Twenty-two full-scale sounds at once would clip: the bus keeps 6 dB of
  // headroom and rounds off softly what still goes over.
  static constexpr float kBusGain = 0.5f;

 private:
  struct Voice {
    bool active = false;
    std::int64_t start = 0;
    std::int64_t fadeFrom = INT64_MAX;
  };
  // A play placed but not begun yet.
  struct Start {
    std::int64_t frame = 0;
    std::int64_t fadeFrom = INT64_MAX;  // a stop placed before it began
    float gainL = 0, gainR = 0;
  };
  // Starts of a sound that are placed but not begun. At the shortest timer
  // period (10 ms) and the longest lead (50 ms) some six wait at once.
  static constexpr int kPendingStarts = 16;
  // A voice that has begun plus those still fading under a restart; a fade
  // (5 ms) ends before the third restart at the shortest period.
  static constexpr int kVoices = 4;
  struct Slot {
    SampleView sound;
    std::array<Voice, kVoices> voices{};
    int newest = -1;                              // the voice of the latest start, -1 before any
    std::array<Start, kPendingStarts> pending{};  // by frame, oldest first
    int pendingCount = 0;
    float gainL = 0, gainR = 0, targetL = 0, targetR = 0;
  };

  void apply(const Command& c, std::int64_t bufferStart);
  void begin(Slot& s, const Start& start);
  void note(MixEvent::Kind kind, int slot, std::int64_t requested, std::int64_t frame);
  void drop(int slot, std::int64_t requested, bool counted = true);
  void dropPassedNow();
  std::optional<std::int64_t> dropPassedBefore_;
  void mixVoice(Voice& voice, const SampleView& sound, float* mono, int frames, std::int64_t bufferStart);
  void renderBlock(float* out, int frames, std::int64_t blockStart);

  // Buffers of any size are mixed in blocks of this many frames, through a
  // scratch buffer made once.
  static constexpr int kBlockFrames = 512;
  std::array<float, kBlockFrames> mono_{};

  StreamClock streamClock_;
  moodycamel::ReaderWriterQueue<Command> commands_;
  moodycamel::ReaderWriterQueue<MixEvent> events_;
  std::array<Slot, kMaxSlots> slots_{};
  std::int64_t rendered_ = 0;
  // The invariant: movedBy_[e % kEpochs] is minus the sum of every shift's
  // frames up to epoch e, so a command reckoned in epoch e moves by
  // movedBy_[epoch_] - movedBy_[e]; one reckoned more than kEpochs shifts
  // ago (a command that waited through 64 shifts) moves by the oldest kept.
  static constexpr std::uint32_t kEpochs = 64;
  std::array<std::int64_t, kEpochs> movedBy_{};
  std::uint32_t epoch_ = 0;
  std::uint32_t dropBefore_ = 0;  // the epoch of the last shift that dropped what had passed
  std::int64_t quietFrames_ = 0;
  std::int64_t unusedFrames_ = 0;
  bool busy_ = false;
  bool kept_ = false;
  std::atomic<bool> asleep_{false};
  std::atomic<int> latePlays_{0};
  std::atomic<int> droppedPlays_{0};
  // The latest starts begun, for endSoundingFrom: more than an output
  // holds (at the shortest step and the longest buffer, a dozen).
  struct Begun {
    int slot = -1;
    std::int64_t frame = 0;
  };
  std::array<Begun, 64> begun_{};
  std::size_t begunNext_ = 0;
  std::atomic<std::uint64_t> renders_{0};
  std::int64_t latestStartFrames_;
  std::mutex wakerMutex_;
  std::function<void()> waker_;
  int fadeFrames_;
  float gainStep_;
};

// An output without a device (the silent one) takes the mixer over at
// `startNs`, from the next frame not yet rendered: stream time runs on from
// the anchor before, and so do the sounds placed by it and not begun, each
// kept at its time (those whose time has passed go with the silence). The
// output before may have stopped long before its frames were due (a server
// that hung): the frames it left are due from now on, and without this every
// sound placed on them meanwhile would be heard that much late. Call it on
// the thread that renders from now on; answers that output's frame line,
// published.
SteadyFrames takeOverAt(Mixer& mixer, Nanos startNs);

}  // namespace plat::audio

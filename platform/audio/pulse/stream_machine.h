#pragma once
// The life of a stream on a sound server, as one state machine: which state
// it is in, and what each fact the server or the program brings about does
// to it. The libpulse output (pulse_output.cpp) only records facts from its
// callbacks and carries out what the machine asks of the server; the unit
// tests drive the same machine on a virtual clock against a scripted server.
//
// Every call runs under one lock (libpulse's, around its loop thread), and
// the write request runs on that loop's thread, the audio thread: nothing
// here logs or waits, and the mixer renders without allocating. The look at
// the stream is asked for from there too, right after a write, where its
// report is freshest; libpulse allocates that request (as it does each
// write's block) on its own thread. What other threads read (the lead, the
// counts, whether the server is gone) is kept in atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/audio/mixer.h"
#include "platform/audio/output_events.h"
#include "platform/audio/pulse/server_clock.h"
#include "platform/audio/stream_state.h"
#include "platform/audio/timeline.h"

namespace plat::audio {

// What the server says of the stream when asked, in frames of the stream.
struct TimingReport {
  Nanos atNs = 0;  // the system time the report is as of
  bool playing = false;
  std::int64_t readFrame = 0;   // the server has taken this far
  std::int64_t writeFrame = 0;  // the stream has been written this far
  std::int64_t sinkFrames = 0;  // of those taken, the sink still holds this many
  // Frames played since the stream last ran dry (or started), where the
  // server says it; a count that fell behind shows an underrun that came
  // without a notice.
  std::optional<std::int64_t> sinceUnderrunFrames;
  bool corrupt = false;
};

// What the machine asks of the server. Each call is answered later, by a
// fact, or not at all by a server that hangs.
class StreamServer {
 public:
  virtual ~StreamServer() = default;
  // A new playback stream asking for this buffer; false if refused at once.
  virtual bool connect(double bufferMs) = 0;
  virtual void disconnect() = 0;
  virtual void askTiming() = 0;
  virtual void askBuffer(double bufferMs) = 0;
  // Anything the server must answer: how a resting stream learns that the
  // server still lives.
  virtual void ping() = 0;
  // Frames for the stream, as the server asked for them (the audio thread).
  virtual void write(const float* frames, int count) = 0;
  // What the server holds of the stream and has not played is dropped: the
  // next frames written are the next heard. Its reports say where the
  // stream's frames now stand once the server has done it.
  virtual void flush() = 0;
};

// The facts, each taken by StreamMachine::take.
struct Fact {
  enum class Kind : std::uint8_t {
    Ready,      // the stream is connected
    Failed,     // the context or the stream failed; `error` says why
    Write,      // the server asks for `frames` frames: rendered into `out`
                // (room for `room` frames) and written, a part at a time
    Timing,     // the answer to askTiming, `report` (null: no report)
    Underflow,  // the server says the stream ran dry
    Started,    // the server says it plays the stream (again)
    Answer,     // the answer to ping
    Tick,       // the output's timer: now is the time to look
    Start,      // the output renders the mixer from now on
    Wake,       // the event loop is about to place a sound
    Buffer,     // the output's buffer is to be `bufferMs`
    BufferSet,  // the server has the buffer asked for
    Moved,      // the server moved the stream to another sink
  };
  Kind kind;
  int frames = 0;
  float* out = nullptr;
  int room = 0;
  const TimingReport* report = nullptr;
  double bufferMs = 0;
  int error = 0;
};

class StreamMachine {
 public:
  // How often the stream's position is asked for while it plays, and the
  // server's life while it rests.
  static constexpr Nanos kReportEveryNs = 100 * kNanosPerMs;
  static constexpr Nanos kPingEveryNs = 1'000 * kNanosPerMs;
  // Each report the machine acts on is the freshest of a few, asked for at
  // successive write requests: a server's report can be stale (pipewire-pulse
  // reports the position as of its graph's last cycle, a busy server stamps
  // a report late), never ahead, and one stale by a millisecond or two would
  // move every step placed before the next.
  static constexpr int kReportsPerLook = 3;
  // A stream flushed after a hold is placed by the fresher of this many.
  static constexpr int kResumeReports = 2;
  // A report further than this off the clock's prediction is held until the
  // next confirms it.
  static constexpr double kHoldMs = 2;
  // A server that runs in graph cycles (PipeWire's pulse server) reports
  // the position as of its last cycle, and its reports scatter with the
  // cycle: at the default one (1024 frames at 48 kHz, 21.3 ms) by up to
  // 6.6 ms on a quiet desktop, each confirmed by the next (94 "drop-outs"
  // in 10 minutes at a 2 ms hold, one heard). A lost cycle moves the stream
  // by a whole cycle, so the hold there is half the cycle the reports show:
  // beyond their scatter, and short of the one cycle lost when another
  // client drives the graph to 128 or 256 frames. Never more than this,
  // the hold that kept the default cycle's scatter; the same until the
  // reports have shown a cycle.
  static constexpr double kPipeWireHoldMs = 8;
  static constexpr double kHoldShareOfCycle = 0.5;
  // A new stream is placed by a look that agrees with the one before
  // within the hold, or by the last of this many.
  static constexpr int kFirstLooks = 3;
  StreamMachine(Mixer& mixer, StreamServer& server, const ClockSource& clock, double bufferMs,
                Nanos readyForNs = kReadyForNs);
  // The server runs in graph cycles: the hold follows the cycle its reports
  // show (kHoldMs otherwise: the output knows the server).
  void holdByCycle();
  // The server's cycle as its reports show it, in frames of the stream (0:
  // none seen yet, or a server that does not run in cycles).
  double cycleFrames() const { return cycleFrames_; }

  // The one place where the state changes.
  void take(const Fact& fact);

  StreamState state() const { return state_.load(std::memory_order_acquire); }
  bool gone() const {
    const StreamState s = state();
    return s == StreamState::Lost || s == StreamState::Hung;
  }
  int error() const { return error_.load(std::memory_order_relaxed); }
  // What befell the stream, for the watcher: its own underruns (its buffer
  // ran empty) and the server's own drop-outs (the stream held data but was
  // not played), each counted only while something sounded; a jump that
  // put it sooner; a move to another sink, and how far it shifted the
  // stream; a new stream's new lead. Handed in under the lock, as each
  // report shows it.
  OutputEvents& events() { return events_; }
  double bufferMs() const { return bufferMs_.load(std::memory_order_relaxed); }
  // What the stream holds ahead of the sink: its buffer, and what the server
  // was seen to hold beyond the buffer asked for when the stream first
  // played. A larger buffer counts from when it is asked for, a smaller one
  // from when the server has it, so that no sound falls behind.
  double streamLatencyMs() const { return latencyFor(leadBufferMs_.load(std::memory_order_relaxed)); }
  double latencyFor(double bufferMs) const { return bufferMs + beyondBufferMs_.load(std::memory_order_relaxed); }
  // How far ahead of its event a sound is placed on this stream: the
  // lead's one formula.
  Nanos lead() const { return leadFor(leadBufferMs_.load(std::memory_order_relaxed)); }
  Nanos leadFor(double bufferMs) const { return static_cast<Nanos>((latencyFor(bufferMs) + kMarginMs) * 1e6); }
  // The server has played a stream: what it holds beyond the buffer is
  // known (any thread).
  bool heard() const { return heard_.load(std::memory_order_acquire); }
  // When the timer should look again.
  Nanos tickEveryNs() const;
  // The watcher found the stream held (nothing taken for longer than its
  // lead; any thread, no lock): when the server asks again, the frames
  // already placed are not sent on their old places, where they would be
  // heard late by the whole hold. The stream gets silence until a look
  // places it again, and the sounds not begun move with the clock.
  void noticeHold() { holdNoticed_.store(true, std::memory_order_release); }
  // The error of a stream that never played.
  static constexpr int kNeverPlayed = -1;

 private:
  void write(float* out, int frames, int room);
  void timing(const TimingReport& report);
  // True when it changed the lead of a stream measured before.
  bool measure();
  void moved();
  void place(const TimingReport& report);
  void holdEnds();
  void resume(const TimingReport& report, std::int64_t writeFrame);
  void publishHeard(std::int64_t frame, Nanos atNs, double offNs);
  void follow(const TimingReport& report);
  // A report's line: the frame it says is heard, less the frames of its
  // system time. Reports of a stream played at the rate share one.
  double lineOf(const TimingReport& r) const;
  // The freshest of the look's first `count` reports.
  const TimingReport& freshest(int count = kReportsPerLook) const;
  bool settled(const TimingReport& r);
  void tick();
  void wake();
  void start();
  void attach(const TimingReport& report);
  void giveUp();
  void connect();
  void ask();
  void fail(StreamState state, int error);
  void setState(StreamState s) { state_.store(s, std::memory_order_release); }
  // The server has made the stream ready: it can be asked where it is.
  bool streamReady() const;
  bool audible() const;
  std::int64_t heardFrame(const TimingReport& r) const { return r.readFrame - r.sinkFrames; }
  void countDropout(bool own, std::int64_t gapFrames);
  double msOf(double frames) const { return frames * 1000 / rate_; }
  void learnCycle(const TimingReport& r);

  Mixer& mixer_;
  StreamServer& server_;
  const ClockSource& clock_;
  ServerClock serverClock_;
  double rate_;
  Nanos readyForNs_;
  double streamBufferMs_ = 0;  // the buffer this stream last asked for
  bool reportDue_ = true;      // look at the next write request
  bool pending_ = false;       // a question is out: timing, or a ping
  bool dryNoticed_ = false;    // the server said the stream ran dry
  Nanos answeredAtNs_ = 0;
  Nanos lastWriteNs_ = 0;
  Nanos startingSinceNs_ = 0;
  Nanos pingedAtNs_ = 0;
  std::int64_t written_ = 0;  // frames written to this stream
  std::int64_t base_ = 0;     // the mixer's frame at the stream's frame 0
  // The reports of the look under way.
  std::array<TimingReport, kReportsPerLook> look_{};
  int lookCount_ = 0;
  // The looks of the stream so far, while it is placed, and the last one's
  // freshest report.
  int firstLooks_ = 0;
  TimingReport lastLook_;
  // Starting: where the mixer's next frame lies in stream time while the
  // clock stands.
  Anchor standing_;
  std::optional<TimingReport> lastPlaying_;
  // The cycle of a server that runs in cycles: the smallest step of its
  // read position between two reports in a row, over this look and the
  // last, so that it follows the graph when another client changes it.
  bool byCycle_ = false;
  std::optional<std::int64_t> lastRead_;
  std::int64_t stepThisLook_ = 0;
  std::int64_t stepLastLook_ = 0;
  double cycleFrames_ = 0;
  std::atomic<StreamState> state_{StreamState::Connecting};
  std::atomic<int> error_{0};
  std::atomic<double> bufferMs_;
  std::atomic<double> leadBufferMs_;
  std::atomic<double> beyondBufferMs_{0};
  std::atomic<bool> heard_{false};
  std::atomic<bool> holdNoticed_{false};
  // Placed again after a hold: silence until a report after the flush
  // says where the stream's frames stand.
  bool resuming_ = false;
  OutputEvents events_;
};

}  // namespace plat::audio

// A sound server through libpulse (PulseAudio, or PipeWire's pulse server):
// a buffer of our choosing that the server can live with, the stream's
// timing from the server, notice of underruns and of a server that went
// away or stopped answering, and nothing asked of the server at rest.
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/audio/buffer_ladder.h"
#include "platform/audio/output.h"

namespace plat::audio {

namespace {

// The buffer (ms) is the whole latency asked for: with
// PA_STREAM_ADJUST_LATENCY the server reads tlength as the stream's buffer
// and the sink's latency together, and gives the sink (tlength - 2 x minreq)
// / 2. So minreq, how much the server asks for at a time, is a quarter of
// the buffer: the sink gets a quarter of it too, a real latency. Half of it
// would drive the sink to its minimum (half a millisecond on a null sink,
// the smallest period of a card or of PipeWire's whole graph) and wake the
// server thousands of times a second.
constexpr double kRequestShare = 0.25;
// Room for an event loop that handles a step late, beyond the stream's own
// latency; with it the lead from a step to the sink stays about 20 ms.
constexpr double kMarginMs = 4;
// A timing report this far off the clock's prediction is held until the next
// one says whether the stream jumped; less is the reports' own scatter, which
// the clock's loop smooths. PipeWire's pulse server reports the stream's
// position as of its graph's last cycle, up to a request stale: there a
// report must be further off than this many requests' worth.
constexpr double kHoldMs = 2;
constexpr double kHoldRequestsOnPipeWire = 1.5;
// How often the stream's position is asked for while it plays: often
// enough that the clock's loop follows the server's rate, rare enough to
// cost nothing. The asking runs on a timer of the main loop, not on the
// server's requests, so a server that stops asking for data is noticed.
constexpr pa_usec_t kTimingEveryUs = 100'000;
// No answer for this long while playing: the server hangs (stopped, or
// stuck), and the program goes on silently, as for a server that is gone.
constexpr Nanos kHungAfterNs = 2'000 * kNanosPerMs;
constexpr int kMaxWriteFrames = 4096;
// Five seconds of quiet cork the stream: longer than any silence inside a
// running pattern (a bar with one step lit at the slowest tempo, 16 x 300
// ms), because the first sound after a wake lands within a few
// milliseconds of its frame, not on it; a pattern that corked between its
// steps was heard 1.4-3.7 ms off its grid at each bar. A corked stream
// still holds its latency request, and the server keeps its sink running at
// that period: after a few seconds more the stream is given up, and the
// server rests as if the program were not there. The next sound connects a
// new one.
constexpr double kQuietSecondsToCork = 5;
constexpr Nanos kRestAfterCorkNs = 3'000 * kNanosPerMs;
constexpr int kBytesPerFrame = 2 * sizeof(float);

Nanos realtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class PulseOutput : public Output {
 public:
  PulseOutput(Mixer& mixer, const ClockSource& clock)
      : mixer_(mixer),
        clock_(clock),
        serverClock_(mixer.sampleRate()),
        spec_{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(mixer.sampleRate()), 2},
        buffer_(2 * static_cast<std::size_t>(kMaxWriteFrames)) {}

  ~PulseOutput() override {
    mixer_.setWaker({});
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (timer_) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
    dropStream();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  bool fail(std::string& why, const std::string& reason) {
    why = reason;
    return false;
  }

  template <typename F>
  auto locked(F f) {
    pa_threaded_mainloop_lock(loop_);
    auto result = f();
    pa_threaded_mainloop_unlock(loop_);
    return result;
  }

  // Polls, so that a server that never answers costs two seconds, not a hang.
  template <typename F>
  bool waitFor(F done) {
    for (int i = 0; i < 200; ++i) {
      if (locked(done)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string contextError() {
    return locked([this] { return std::string(pa_strerror(pa_context_errno(context_))); });
  }

  // Connects and starts a stream that plays silence until start(). False,
  // with the reason, if no server answers within two seconds.
  bool open(std::string& why) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail(why, "no main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kelbrint QV-418");
    if (!context_) return fail(why, "no context");
    pa_context_set_state_callback(context_, &PulseOutput::contextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(why, pa_strerror(pa_context_errno(context_)));
    if (pa_threaded_mainloop_start(loop_) < 0) return fail(why, "no main loop thread");
    if (!waitFor([this] {
          const pa_context_state_t s = pa_context_get_state(context_);
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) ||
        !locked([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }))
      return fail(why, contextError());
    // Which server answers decides how far its timing reports scatter.
    locked([this] {
      pa_operation* op = pa_context_get_server_info(context_, &PulseOutput::serverInfo, this);
      if (op) pa_operation_unref(op);
      return op != nullptr;
    });
    if (!waitFor([this] { return serverKnown_; })) return fail(why, "the server did not say what it is");

    if (!locked([this] { return connectStream(); })) return fail(why, contextError());
    if (!waitFor([this] {
          const pa_stream_state_t s = pa_stream_get_state(stream_);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }) ||
        !locked([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }))
      return fail(why, "the stream did not start");
    locked([this] {
      if (const pa_sample_spec* s = pa_stream_get_sample_spec(stream_)) rate_ = s->rate;
      return true;
    });
    // What the buffer holds and what the sink adds come with the timing.
    if (!measureLatency()) return fail(why, "the server gave no timing");
    return true;
  }

  // From here on the stream renders the mixer, and the stream clock goes on
  // from where it stands. Whatever rendered the mixer before has stopped.
  void start() override {
    locked([this] {
      base_ = mixer_.renderedFrames() - written_;
      // The silence written so far is heard first, the mixer's next frame
      // after it.
      carryClockOn(latencyNs(), 1e9 / mixer_.sampleRate());
      serverClock_.reset();
      attached_ = true;
      lastAnswerNs_ = clock_.now();
      playing_ = true;
      armTimer();
      return true;
    });
    mixer_.setWaker([this] { wake(); });
  }

  double sampleRate() const override { return mixer_.sampleRate(); }
  int framesPerBuffer() const override {
    return static_cast<int>(bufferMs_.load() * kRequestShare * mixer_.sampleRate() / 1000);
  }
  double streamLatencyMs() const override { return latencyMs_.load(); }
  std::string description() const override {
    return "PulseAudio at " + std::to_string(rate_) + " Hz, " +
           std::to_string(static_cast<int>(streamLatencyMs() + 0.5)) + " ms";
  }
  Nanos placementLead() const override {
    // A frame is written at most the stream's whole latency before it is
    // heard (the server asks for more when a request's worth is missing).
    return static_cast<Nanos>((streamLatencyMs() + kMarginMs) * 1e6);
  }
  bool lost() const override { return lost_.load(std::memory_order_acquire) || hung(); }
  std::string lostReason() const override {
    if (!lost_.load(std::memory_order_acquire) && hung()) return "the server stopped answering";
    return pa_strerror(lostError_.load());
  }
  int underruns() const override { return underruns_.load(std::memory_order_relaxed); }

  bool adaptsBuffer() const override { return true; }
  double bufferMs() const override { return bufferMs_.load(); }
  void setBufferMs(double ms) override {
    const double before = latencyMs_.load() - bufferMs_.load();
    bufferMs_.store(ms);
    const bool applied = locked([this] {
      if (!stream_) return false;
      attrChanged_ = false;
      const pa_buffer_attr attr = bufferAttr();
      if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, &PulseOutput::attrSet, this))
        pa_operation_unref(op);
      return true;
    });
    // At rest, the next stream is asked for the new buffer, and the sink's
    // share is taken to be as it was; the next stream's timing tells.
    if (!applied || !waitFor([this] { return attrChanged_; }) || !measureLatency()) latencyMs_.store(ms + before);
  }

 private:
  pa_buffer_attr bufferAttr() const {
    const auto bytes = [this](double ms) {
      return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms * 1000), &spec_));
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes(bufferMs_.load());
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = bytes(bufferMs_.load() * kRequestShare);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
  }

  Nanos latencyNs() const { return static_cast<Nanos>(latencyMs_.load() * 1e6); }
  Nanos sinkShareNs() const { return static_cast<Nanos>(sinkShareMs_ * 1e6); }

  bool hung() const {
    return playing_.load(std::memory_order_acquire) && clock_.now() - lastAnswerNs_.load() > kHungAfterNs;
  }

  // Under the loop's lock: a new stream, which plays once the server has
  // what it asked for.
  bool connectStream() {
    stream_ = pa_stream_new(context_, "Kelbrint QV-418", &spec_, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseOutput::streamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::underflow, this);
    pa_stream_set_started_callback(stream_, &PulseOutput::started, this);
    written_ = 0;
    timingPending_ = false;
    corked_ = false;
    connectedAtNs_ = clock_.now();
    firstWriteSeen_ = false;
    const pa_buffer_attr attr = bufferAttr();
    return pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
  }

  // Under the loop's lock: the stream goes, and its callbacks with it.
  void dropStream() {
    if (!stream_) return;
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_started_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    timingPending_ = false;
  }

  // The stream's latency as the server reports it: the buffer it granted,
  // and the sink's share. PulseAudio says the sink's share in the latency it
  // configured; pipewire-pulse reports there its graph's default, more than
  // the whole buffer, and the delay it really adds where PulseAudio reports
  // how much of the sink's latency is left: so the configured latency is
  // taken unless it is beyond the buffer; never less than the buffer asked
  // for. False if the server does not say.
  bool measureLatency() {
    locked([this] {
      sinkReport_.reset();
      askTiming();
      return true;
    });
    if (!waitFor([this] { return sinkReport_.has_value(); })) return false;
    return locked([this] {
      const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
      if (!got) return false;
      const double bufferMs = static_cast<double>(pa_bytes_to_usec(got->tlength, &spec_)) / 1000;
      sinkShareMs_ = sinkReport_->configuredMs <= bufferMs ? sinkReport_->configuredMs : sinkReport_->reportedMs;
      // A buffer changed on a running stream may be granted less than was
      // asked for while the server still asks for data as far ahead as the
      // whole buffer: steps placed by the granted figure alone were heard up
      // to 2.5 ms late after the buffer grew to 25 ms. The lead covers both.
      latencyMs_.store(std::max(bufferMs + sinkShareMs_, bufferMs_.load()));
      const double requestMs = static_cast<double>(pa_bytes_to_usec(got->minreq, &spec_)) / 1000;
      serverClock_.setHoldMs(onPipeWire_ ? std::max(kHoldMs, kHoldRequestsOnPipeWire * requestMs) : kHoldMs);
      return true;
    });
  }

  // Main loop thread (or under its lock).
  void askTiming() {
    if (!stream_ || timingPending_) return;
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::timing, this)) {
      timingPending_ = true;
      pa_operation_unref(op);
    }
  }

  void armTimer() {
    const pa_usec_t at = pa_rtclock_now() + kTimingEveryUs;
    if (timer_) pa_context_rttime_restart(context_, timer_, at);
    else timer_ = pa_context_rttime_new(context_, at, &PulseOutput::tick, this);
  }

  static void contextState(pa_context* context, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->markLost(pa_context_errno(context));
  }

  static void streamState(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
      self->markLost(pa_context_errno(pa_stream_get_context(stream)));
  }

  void markLost(int error) {
    lostError_.store(error == PA_OK ? PA_ERR_CONNECTIONTERMINATED : error);
    lost_.store(true, std::memory_order_release);
  }

  static void attrSet(pa_stream*, int, void* user) { static_cast<PulseOutput*>(user)->attrChanged_ = true; }

  static void underflow(pa_stream*, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (!self->attached_) return;
    self->underruns_.fetch_add(1, std::memory_order_relaxed);
    self->reanchorPending_ = true;
  }

  // Playing again after an underrun (or for the first time): the clock
  // re-anchors at the next report, so ask for one now rather than later.
  static void started(pa_stream*, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    self->reanchorPending_ = true;
    self->askTiming();
  }

  // The stream clock goes on from where it stands, with the mixer's next
  // frame heard `heardAfterNs` from now: the timing reports then refine it.
  // Under the loop's lock.
  void carryClockOn(Nanos heardAfterNs, double nsPerFrame) {
    StreamClock& clock = mixer_.streamClock();
    const auto ahead = std::llround(static_cast<double>(heardAfterNs) * mixer_.sampleRate() * 1e-9);
    clock.publish(clock.continueAt(clock_.now(), mixer_.renderedFrames() - ahead, nsPerFrame));
  }

  // The event loop, about to place a sound while the stream is corked or
  // given up: start it again. The clock says when the mixer's next frame
  // will be heard before the frame of that sound is reckoned. How long that
  // takes depends on the server (how much of the buffer it had played
  // before the cork, how its sink picks a stream up again): each wake is
  // reckoned as the last ones turned out, by the first report after them.
  void wake() {
    locked([this] {
      const double nsPerFrame = mixer_.streamClock().read().nsPerFrame;
      Wake how;
      if (stream_ && corked_) {
        // The silence written before the cork is heard first; the sink
        // takes the stream up again at once.
        how = Wake::Uncork;
        corked_ = false;
        carryClockOn(latencyNs() - sinkShareNs() + wakeCorrectionNs_[how], nsPerFrame);
        if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
      } else if (!stream_) {
        // A new stream: its first frames are the mixer's next ones, heard
        // once it is connected (as long as the last connection took).
        how = Wake::Reconnect;
        const Nanos lag = connectLagNs_;
        if (!connectStream()) {
          markLost(pa_context_errno(context_));
          return true;
        }
        base_ = mixer_.renderedFrames();
        carryClockOn(lag + wakeCorrectionNs_[how], nsPerFrame);
        serverClock_.reset();
      } else {
        return true;
      }
      wakeCheck_ = WakeCheck{how, mixer_.streamClock().read()};
      lastAnswerNs_ = clock_.now();
      playing_ = true;
      armTimer();
      return true;
    });
  }

  // The main loop's timer, every 100 ms while the stream plays or rests
  // corked: asks for the stream's position, and gives the stream up once
  // it has been corked for a while.
  static void tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (!self->stream_) return;
    if (self->corked_) {
      if (self->clock_.now() - self->corkedAtNs_ >= kRestAfterCorkNs) {
        self->dropStream();
        return;
      }
    } else {
      self->askTiming();
    }
    self->armTimer();
  }

  // The audio thread. Never locks (but for the library's own lock, which it
  // holds around us), allocates, logs or waits.
  static void write(pa_stream* stream, size_t bytes, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (!self->scheduled_) {
      // Once, on the loop's own thread; without the privilege for it the
      // thread keeps its normal priority.
      self->scheduled_ = true;
      sched_param param{};
      param.sched_priority = 20;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    if (!self->firstWriteSeen_) {
      self->firstWriteSeen_ = true;
      self->connectLagNs_ = self->clock_.now() - self->connectedAtNs_;
    }
    float* out = self->buffer_.data();
    for (auto frames = static_cast<int>(bytes / kBytesPerFrame); frames > 0;) {
      const int n = std::min(frames, kMaxWriteFrames);
      if (self->attached_) self->mixer_.render(out, n);
      else std::memset(out, 0, static_cast<std::size_t>(n) * kBytesPerFrame);
      pa_stream_write(stream, out, static_cast<std::size_t>(n) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
      self->written_ += n;
      frames -= n;
    }
    // Half a second of quiet: cork the stream until the next sound, so that
    // a program at rest costs no wake-ups. The stream clock runs on.
    if (self->attached_ && self->mixer_.quietFrames() > kQuietSecondsToCork * self->mixer_.sampleRate() &&
        self->mixer_.fallAsleep()) {
      self->corked_ = true;
      self->corkedAtNs_ = self->clock_.now();
      self->playing_ = false;
      if (pa_operation* op = pa_stream_cork(stream, 1, nullptr, nullptr)) pa_operation_unref(op);
    }
  }

  static void serverInfo(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    self->onPipeWire_ = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    self->serverKnown_ = true;
  }

  static void timing(pa_stream* stream, int success, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (stream != self->stream_) return;
    self->timingPending_ = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info) return;
    self->lastAnswerNs_ = self->clock_.now();
    self->sinkReport_ =
        SinkReport{static_cast<double>(info->configured_sink_usec) / 1000, static_cast<double>(info->sink_usec) / 1000};
    // While underrun the server plays nothing: the clock runs on at its
    // pace, and a report after it re-anchors.
    if (!self->attached_ || !info->playing || info->read_index_corrupt) return;
    // A jump the clock has to re-anchor for, unless after an underrun the
    // server told of or a wake, is a gap the server did not tell of
    // (pipewire-pulse skips a stream that is late for its graph's cycle
    // without a word): it counts as an underrun too.
    const bool told = self->reanchorPending_ || self->wakeCheck_;
    const int reanchors = self->serverClock_.reanchors();
    if (self->reanchorPending_) {
      self->serverClock_.reanchorAtNextReport();
      self->reanchorPending_ = false;
    }
    // The report is as of its timestamp (the wall clock), however late this
    // thread wakes up to read it.
    const Nanos stamp = static_cast<Nanos>(info->timestamp.tv_sec) * 1'000'000'000 + info->timestamp.tv_usec * 1000;
    const Nanos now = self->clock_.now();
    const Nanos age = std::clamp<Nanos>(realtimeNs() - stamp, 0, 100 * kNanosPerMs);
    const double rate = self->mixer_.sampleRate();
    const std::int64_t heard = self->base_ + info->read_index / kBytesPerFrame -
                               std::llround(static_cast<double>(info->sink_usec) * rate * 1e-6);
    if (self->wakeCheck_) self->learnWake(heard, now - age);
    StreamClock& clock = self->mixer_.streamClock();
    clock.publish(self->serverClock_.update(clock, now - age, heard));
    if (!told && self->serverClock_.reanchors() > reanchors) self->underruns_.fetch_add(1, std::memory_order_relaxed);
    // A report far off is held until the next one says whether the stream
    // really moved: ask for that one now, not at the next turn.
    if (self->serverClock_.holding()) self->askTiming();
  }

  // The first report after a wake: how much later (or earlier) than the
  // wake reckoned is `frame` heard, at `atNs`? Half of it is taken into the
  // next wake of that kind. A server that held the stream far longer (a
  // test server's idle sink) teaches nothing.
  void learnWake(std::int64_t frame, Nanos atNs) {
    const Anchor& a = wakeCheck_->anchor;
    const auto reckoned = a.systemNs + static_cast<Nanos>(static_cast<double>(frame - a.frame) * a.nsPerFrame);
    const Nanos error = atNs - reckoned;
    if (std::abs(error) < kWakeErrorLimitNs) wakeCorrectionNs_[wakeCheck_->how] += error / 2;
    wakeCheck_.reset();
  }

  struct SinkReport {
    double configuredMs, reportedMs;
  };
  enum Wake { Uncork, Reconnect };
  struct WakeCheck {
    Wake how;
    Anchor anchor;  // published at the wake
  };
  static constexpr Nanos kWakeErrorLimitNs = 20 * kNanosPerMs;

  Mixer& mixer_;
  const ClockSource& clock_;
  ServerClock serverClock_;
  const pa_sample_spec spec_;
  std::vector<float> buffer_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // Null while the stream is given up.
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  // The main loop's thread, or under its lock.
  bool attached_ = false;
  bool scheduled_ = false;
  bool timingPending_ = false;
  bool serverKnown_ = false;
  bool onPipeWire_ = false;
  bool corked_ = false;
  bool reanchorPending_ = false;
  bool attrChanged_ = false;
  bool firstWriteSeen_ = false;
  std::optional<SinkReport> sinkReport_;
  double sinkShareMs_ = 0;
  std::optional<WakeCheck> wakeCheck_;
  std::array<Nanos, 2> wakeCorrectionNs_{};
  Nanos corkedAtNs_ = 0;
  Nanos connectedAtNs_ = 0;
  Nanos connectLagNs_ = 0;    // from connecting a stream to its first write
  std::int64_t written_ = 0;  // frames written to the stream
  std::int64_t base_ = 0;     // the mixer's frame of the stream's first
  unsigned rate_ = 0;
  // Any thread.
  std::atomic<double> bufferMs_{BufferLadder::kRungsMs[0]};
  std::atomic<double> latencyMs_{BufferLadder::kRungsMs[0]};
  std::atomic<bool> playing_{false};  // attached, uncorked: answers are due
  std::atomic<Nanos> lastAnswerNs_{0};
  std::atomic<bool> lost_{false};
  std::atomic<int> lostError_{PA_OK};
  std::atomic<int> underruns_{0};
};

}  // namespace

std::unique_ptr<Output> openPulse(Mixer& mixer, const ClockSource& clock, std::string& why) {
  auto output = std::make_unique<PulseOutput>(mixer, clock);
  if (!output->open(why)) return nullptr;
  return output;
}

}  // namespace plat::audio

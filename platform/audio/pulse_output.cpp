// A sound server through libpulse (PulseAudio, or PipeWire's pulse server):
// a small buffer of our choosing, the stream's timing from the server, and
// notice of underruns and of a server that went away.
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/audio/output.h"

namespace plat::audio {

namespace {

// What we ask the server for: 15 ms from the write to the sink, the server
// asking for more every 7.5 ms. A smaller buffer underran more often on a
// test server in a busy virtual machine, and woke the thread more often.
constexpr double kTargetMs = 15;
constexpr double kRequestMs = 7.5;
// Room for an event loop that handles a step late, beyond the stream's own
// latency; with it the lead from a step to the sink stays within 20 ms.
constexpr double kMarginMs = 4;
// How often the stream's position is asked for: often enough that the
// clock's loop follows the server's rate, rare enough to cost nothing.
constexpr Nanos kTimingEveryNs = 100 * kNanosPerMs;
constexpr int kMaxWriteFrames = 4096;
constexpr std::int64_t kQuietFramesToCork = 22050;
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
        buffer_(2 * static_cast<std::size_t>(kMaxWriteFrames)) {}

  ~PulseOutput() override {
    mixer_.setWaker({});
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_started_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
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
      return fail(why, locked([this] { return std::string(pa_strerror(pa_context_errno(context_))); }));

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(mixer_.sampleRate()), 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kTargetMs * 1000), &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(kRequestMs * 1000), &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const bool connected = locked([&] {
      stream_ = pa_stream_new(context_, "Kelbrint QV-418", &spec, nullptr);
      if (!stream_) return false;
      pa_stream_set_state_callback(stream_, &PulseOutput::streamState, this);
      pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
      pa_stream_set_underflow_callback(stream_, &PulseOutput::underflow, this);
      pa_stream_set_started_callback(stream_, &PulseOutput::started, this);
      return pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0;
    });
    if (!connected) return fail(why, locked([this] { return std::string(pa_strerror(pa_context_errno(context_))); }));
    if (!waitFor([this] {
          const pa_stream_state_t s = pa_stream_get_state(stream_);
          return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        }) ||
        !locked([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }))
      return fail(why, "the stream did not start");
    locked([this] {
      if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_)) {
        const pa_sample_spec* s = pa_stream_get_sample_spec(stream_);
        bufferMs_ = static_cast<double>(pa_bytes_to_usec(got->tlength, s)) / 1000;
        requestMs_ = static_cast<double>(pa_bytes_to_usec(got->minreq, s)) / 1000;
      }
      if (const pa_sample_spec* s = pa_stream_get_sample_spec(stream_)) rate_ = s->rate;
      return true;
    });
    // The sink's own latency is in the timing information: ask once.
    askTiming();
    waitFor([this] { return sinkMs_ >= 0; });
    return true;
  }

  // From here on the stream renders the mixer, and the stream clock goes on
  // from where it stands. Whatever rendered the mixer before has stopped.
  void start() override {
    locked([this] {
      base_ = mixer_.renderedFrames() - written_;
      carryClockOn(1e9 / mixer_.sampleRate());
      serverClock_.reset();
      attached_ = true;
      return true;
    });
    mixer_.setWaker([this] { wake(); });
  }

  double sampleRate() const override { return mixer_.sampleRate(); }
  int framesPerBuffer() const override { return static_cast<int>(requestMs_ * mixer_.sampleRate() / 1000); }
  double streamLatencyMs() const override { return bufferMs_ + std::max(0.0, sinkMs_); }
  std::string description() const override {
    return "PulseAudio at " + std::to_string(rate_) + " Hz, " +
           std::to_string(static_cast<int>(streamLatencyMs() + 0.5)) + " ms";
  }
  Nanos placementLead() const override {
    // A frame is written at most the stream's whole latency before it is
    // heard (the server asks for more when a request's worth is missing).
    return static_cast<Nanos>((streamLatencyMs() + kMarginMs) * 1e6);
  }
  bool lost() const override { return lost_.load(std::memory_order_acquire); }
  std::string lostReason() const override { return pa_strerror(lostError_.load()); }
  int underruns() const override { return underruns_.load(std::memory_order_relaxed); }

 private:
  // Main loop thread (or under its lock).
  void askTiming() {
    pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::timing, this);
    if (op) {
      timingPending_ = true;
      pa_operation_unref(op);
    }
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

  static void underflow(pa_stream*, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (self->attached_) self->underruns_.fetch_add(1, std::memory_order_relaxed);
  }

  // The stream clock goes on from where it stands, with the mixer's next
  // frame heard once what the stream holds is (its latency from now): the
  // timing reports then refine it. Under the loop's lock.
  void carryClockOn(double nsPerFrame) {
    StreamClock& clock = mixer_.streamClock();
    const auto buffered = std::llround(streamLatencyMs() * mixer_.sampleRate() / 1000);
    clock.publish(clock.continueAt(clock_.now(), mixer_.renderedFrames() - buffered, nsPerFrame));
  }

  // The event loop, about to place a sound while the stream is corked:
  // uncork it. The silence written before the cork is heard first, and the
  // mixer's next frame right after it: the clock says so before the frame
  // of that sound is reckoned.
  void wake() {
    locked([this] {
      if (!corked_) return true;
      corked_ = false;
      carryClockOn(mixer_.streamClock().read().nsPerFrame);
      if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
      return true;
    });
  }

  // Playing again after an underrun: the clock re-anchors at the next
  // report, so ask for one now rather than at the next turn.
  static void started(pa_stream*, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    if (!self->timingPending_) self->askTiming();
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
    if (self->attached_ && self->mixer_.quietFrames() > kQuietFramesToCork && self->mixer_.fallAsleep()) {
      self->corked_ = true;
      if (pa_operation* op = pa_stream_cork(stream, 1, nullptr, nullptr)) pa_operation_unref(op);
      return;
    }
    const Nanos now = self->clock_.now();
    if (!self->timingPending_ && now - self->lastTimingNs_ >= kTimingEveryNs) {
      self->lastTimingNs_ = now;
      self->askTiming();
    }
  }

  static void timing(pa_stream* stream, int success, void* user) {
    auto* self = static_cast<PulseOutput*>(user);
    self->timingPending_ = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info) return;
    self->sinkMs_ = static_cast<double>(info->configured_sink_usec) / 1000;
    // While underrun the server plays nothing: the clock runs on at its
    // pace, and the report after it re-anchors.
    if (!self->attached_ || !info->playing || info->read_index_corrupt) return;
    // The report is as of its timestamp (the wall clock), however late this
    // thread wakes up to read it.
    const Nanos stamp = static_cast<Nanos>(info->timestamp.tv_sec) * 1'000'000'000 + info->timestamp.tv_usec * 1000;
    const Nanos now = self->clock_.now();
    const Nanos age = std::clamp<Nanos>(realtimeNs() - stamp, 0, 100 * kNanosPerMs);
    const double rate = self->mixer_.sampleRate();
    const std::int64_t heard = self->base_ + info->read_index / kBytesPerFrame -
                               std::llround(static_cast<double>(info->sink_usec) * rate * 1e-6);
    StreamClock& clock = self->mixer_.streamClock();
    clock.publish(self->serverClock_.update(clock, now - age, heard));
    // A report far off is held until the next one says whether the stream
    // really moved: ask for that one now, not at the next turn.
    if (self->serverClock_.holding()) self->askTiming();
  }

  Mixer& mixer_;
  const ClockSource& clock_;
  ServerClock serverClock_;
  std::vector<float> buffer_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // The main loop's thread, or under its lock.
  bool attached_ = false;
  bool scheduled_ = false;
  bool timingPending_ = false;
  bool corked_ = false;
  Nanos lastTimingNs_ = 0;
  std::int64_t written_ = 0;  // frames written to the stream
  std::int64_t base_ = 0;     // the mixer's frame of the stream's first
  double bufferMs_ = kTargetMs, requestMs_ = kRequestMs, sinkMs_ = -1;
  unsigned rate_ = 0;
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

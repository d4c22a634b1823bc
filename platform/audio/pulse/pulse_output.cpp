// A sound server through libpulse (PulseAudio, or PipeWire's pulse server).
// What the stream does is decided by its state machine (stream_machine.h);
// this file connects it to libpulse: each callback hands the machine a
// fact, and the machine's requests become libpulse calls. Everything runs
// on libpulse's threaded main loop or under its lock.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/buffer_ladder.h"
#include "platform/audio/output.h"
#include "platform/audio/poll_until.h"
#include "platform/audio/pulse/pulse_request.h"
#include "platform/audio/pulse/stream_machine.h"
#include "platform/audio/realtime.h"

namespace plat::audio {

namespace {

constexpr int kMaxWriteFrames = 4096;
constexpr int kBytesPerFrame = 2 * sizeof(float);
// How long open() waits for each step of connecting, and for the server to
// begin playing the new stream (which places the lead); a sink that idles
// at a long latency may take longer, and the stream then starts later.
constexpr auto kConnectWithin = std::chrono::seconds(2);
constexpr auto kHeardWithin = std::chrono::seconds(1);

Nanos realtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class PulseOutput : public Output, private StreamServer {
  static bool fail(std::string& why, const std::string& reason) {
    why = reason;
    return false;
  }

  template <typename F>
  auto locked(F f) const {
    pa_threaded_mainloop_lock(loop_);
    auto result = f();
    pa_threaded_mainloop_unlock(loop_);
    return result;
  }

  template <typename F>
  bool waitFor(std::chrono::milliseconds within, F done) const {
    return pollUntil(within, std::chrono::milliseconds(10), [&] { return locked(done); });
  }

 public:
  PulseOutput(Mixer& mixer, const ClockSource& clock, Nanos readyForNs)
      : mixer_(mixer),
        clock_(clock),
        readyForNs_(readyForNs),
        spec_{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(mixer.sampleRate()), 2},
        buffer_(2 * static_cast<std::size_t>(kMaxWriteFrames)) {}

  ~PulseOutput() override {
    mixer_.setWaker({});
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (timer_) pa_threaded_mainloop_get_api(loop_)->time_free(timer_);
    disconnect();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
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
    if (!waitFor(kConnectWithin,
                 [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || contextReady_; }) ||
        !locked([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }))
      return fail(why, locked([this] { return std::string(pa_strerror(pa_context_errno(context_))); }));

    // Which server answers, for the line that names the output.
    locked([this] {
      if (pa_operation* op = pa_context_get_server_info(context_, &PulseOutput::serverInfo, this))
        pa_operation_unref(op);
      return true;
    });
    if (!waitFor(kConnectWithin, [this] { return serverKnown_; }))
      return fail(why, "the server did not say what it is");

    locked([this] {
      StreamServer& server = *this;
      machine_ = std::make_unique<StreamMachine>(mixer_, server, clock_, BufferLadder::kRungsMs[0], readyForNs_);
      if (onPipeWire_) machine_->holdByCycle();
      armTimer();
      return true;
    });
    if (!waitFor(kConnectWithin, [this] { return machine_->gone() || streamReady_; }) || machine_->gone())
      return fail(why, "the stream did not start");
    locked([this] {
      if (stream_)
        if (const pa_sample_spec* s = pa_stream_get_sample_spec(stream_)) rate_ = s->rate;
      return true;
    });
    // What the server holds beyond the buffer is seen once it plays the
    // stream; a sink that wakes later than this leaves it unseen.
    waitFor(kHeardWithin, [this] { return machine_->heard(); });
    return true;
  }

  void start() override {
    locked([this] {
      machine_->take({Fact::Kind::Start});
      return true;
    });
    mixer_.setWaker([this] {
      locked([this] {
        machine_->take({Fact::Kind::Wake});
        return true;
      });
    });
  }

  double sampleRate() const override { return mixer_.sampleRate(); }
  double streamLatencyMs() const override { return machine_->streamLatencyMs(); }
  const AudioThreadPriority* audioThread() const override { return &priority_; }
  std::string description() const override {
    return std::string(onPipeWire_ ? "PulseAudio (on PipeWire)" : "PulseAudio") + " at " + std::to_string(rate_) +
           " Hz, " + std::to_string(static_cast<int>(streamLatencyMs() + 0.5)) + " ms";
  }
  Nanos placementLead() const override { return machine_->lead(); }
  void noticeHold() override { machine_->noticeHold(); }
  Nanos placementLeadFor(double bufferMs) const override { return machine_->leadFor(bufferMs); }
  StreamState state() const override { return machine_->state(); }
  std::string lostReason() const override {
    if (machine_->state() == StreamState::Hung) return "the server stopped answering";
    if (machine_->error() == StreamMachine::kNeverPlayed) return "the server did not play the stream";
    return pa_strerror(machine_->error() == PA_OK ? PA_ERR_CONNECTIONTERMINATED : machine_->error());
  }
  OutputEvents* events() override { return &machine_->events(); }
  bool adaptsBuffer() const override { return true; }
  double bufferMs() const override { return machine_->bufferMs(); }
  // Asked for, not waited for: the watcher goes on looking at the server.
  void setBufferMs(double ms) override {
    locked([this, ms] {
      machine_->take({.kind = Fact::Kind::Buffer, .bufferMs = ms});
      return true;
    });
  }

 private:
  pa_buffer_attr bufferAttr(double bufferMs) const {
    auto bytes = [this](double ms) {
      return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms * 1000), &spec_));
    };
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    const PulseRequest asked = pulseRequest(bufferMs, onPipeWire_);
    attr.tlength = bytes(asked.targetMs);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = bytes(asked.requestMs);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
  }

  void armTimer() {
    const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(machine_->tickEveryNs() / 1000);
    if (timer_) pa_context_rttime_restart(context_, timer_, at);
    else timer_ = pa_context_rttime_new(context_, at, &PulseOutput::tick, this);
  }

  // What the machine asks of the server, under the loop's lock.
  bool connect(double bufferMs) override {
    disconnect();
    streamReady_ = false;
    stream_ = pa_stream_new(context_, "Kelbrint QV-418", &spec_, nullptr);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseOutput::streamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::writeRequest, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::underflow, this);
    pa_stream_set_started_callback(stream_, &PulseOutput::started, this);
    pa_stream_set_moved_callback(stream_, &PulseOutput::moved, this);
    const pa_buffer_attr attr = bufferAttr(bufferMs);
    // No sink named: the server routes every new stream (after a rest too),
    // as it routes every other program's. A sink named here would be a
    // choice of the program's own, and would keep the stream on the
    // speakers the server fell back to while a headset was away, where the
    // server's routing (its restore of a stream's output, the switch to a
    // device that comes back) sends the rest of the desktop back to it.
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) == 0)
      return true;
    disconnect();
    return false;
  }

  // The stream goes, and its callbacks with it: no answer for it reaches
  // the machine.
  void disconnect() override {
    if (!stream_) return;
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_started_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // The machine asks only of a stream it connected; a stream refused at
  // once, or failed and not yet given up, leaves none to ask.
  void askTiming() override {
    if (!stream_) return;
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::timing, this)) pa_operation_unref(op);
  }

  void askBuffer(double bufferMs) override {
    if (!stream_) return;
    const pa_buffer_attr attr = bufferAttr(bufferMs);
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, &PulseOutput::bufferSet, this))
      pa_operation_unref(op);
  }

  void ping() override {
    if (pa_operation* op = pa_context_get_server_info(context_, &PulseOutput::answered, this)) pa_operation_unref(op);
  }

  void write(const float* frames, int count) override {
    if (!stream_) return;
    pa_stream_write(stream_, frames, static_cast<std::size_t>(count) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
  }

  // libpulse marks the stream's write index unknown until the server has
  // flushed and a report says where it stands (a corrupt report, which the
  // machine passes over).
  void flush() override {
    if (!stream_) return;
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
  }

  // The callbacks: each hands the machine what happened.
  static PulseOutput& self(void* user) { return *static_cast<PulseOutput*>(user); }

  static void contextState(pa_context* context, void* user) {
    const pa_context_state_t s = pa_context_get_state(context);
    if (s == PA_CONTEXT_READY) self(user).contextReady_ = true;
    if (!PA_CONTEXT_IS_GOOD(s) && self(user).machine_)
      self(user).machine_->take({.kind = Fact::Kind::Failed, .error = pa_context_errno(context)});
  }

  static void streamState(pa_stream* stream, void* user) {
    const pa_stream_state_t s = pa_stream_get_state(stream);
    if (s == PA_STREAM_READY) {
      self(user).streamReady_ = true;
      self(user).machine_->take({Fact::Kind::Ready});
    } else if (!PA_STREAM_IS_GOOD(s)) {
      self(user).machine_->take({.kind = Fact::Kind::Failed, .error = pa_context_errno(pa_stream_get_context(stream))});
    }
  }

  // The audio thread.
  static void writeRequest(pa_stream*, size_t bytes, void* user) {
    PulseOutput& out = self(user);
    out.priority_.enter();
    out.machine_->take({.kind = Fact::Kind::Write,
                        .frames = static_cast<int>(bytes / kBytesPerFrame),
                        .out = out.buffer_.data(),
                        .room = kMaxWriteFrames});
  }

  static void underflow(pa_stream*, void* user) { self(user).machine_->take({Fact::Kind::Underflow}); }
  static void started(pa_stream*, void* user) { self(user).machine_->take({Fact::Kind::Started}); }
  // Followed while the stream lasts; where it went is not kept for the
  // next one (connect).
  static void moved(pa_stream*, void* user) { self(user).machine_->take({Fact::Kind::Moved}); }
  static void serverInfo(pa_context*, const pa_server_info* info, void* user) {
    self(user).onPipeWire_ = info && info->server_name && std::strstr(info->server_name, "PipeWire");
    self(user).serverKnown_ = true;
  }
  static void bufferSet(pa_stream* stream, int, void* user) {
    if (stream == self(user).stream_) self(user).machine_->take({Fact::Kind::BufferSet});
  }
  static void answered(pa_context*, const pa_server_info*, void* user) {
    self(user).machine_->take({Fact::Kind::Answer});
  }

  static void tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    self(user).machine_->take({Fact::Kind::Tick});
    self(user).armTimer();
  }

  static void timing(pa_stream* stream, int success, void* user) {
    PulseOutput& out = self(user);
    if (stream != out.stream_) return;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!info) {
      out.machine_->take({Fact::Kind::Timing});
      return;
    }
    // The report is as of its timestamp (the wall clock), however late this
    // thread wakes up to read it.
    const Nanos stamp = static_cast<Nanos>(info->timestamp.tv_sec) * 1'000'000'000 + info->timestamp.tv_usec * 1000;
    const Nanos age = std::clamp<Nanos>(realtimeNs() - stamp, 0, 100 * kNanosPerMs);
    const double rate = out.mixer_.sampleRate();
    TimingReport report;
    report.atNs = out.clock_.now() - age;
    report.playing = info->playing != 0;
    report.readFrame = info->read_index / kBytesPerFrame;
    report.writeFrame = info->write_index / kBytesPerFrame;
    report.sinkFrames = std::llround(static_cast<double>(info->sink_usec) * rate * 1e-6);
    report.sinceUnderrunFrames = info->since_underrun / kBytesPerFrame;
    report.corrupt = info->read_index_corrupt || info->write_index_corrupt;
    out.machine_->take({.kind = Fact::Kind::Timing, .report = &report});
  }

  Mixer& mixer_;
  const ClockSource& clock_;
  Nanos readyForNs_;
  const pa_sample_spec spec_;
  std::vector<float> buffer_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  // The main loop's thread, or under its lock.
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  bool contextReady_ = false;
  bool serverKnown_ = false;
  bool onPipeWire_ = false;
  bool streamReady_ = false;
  std::unique_ptr<StreamMachine> machine_;
  AudioThreadPriority priority_;
  unsigned rate_ = 0;
};

}  // namespace

std::unique_ptr<Output> openPulse(Mixer& mixer, const ClockSource& clock, std::string& why, Nanos readyForNs) {
  auto output = std::make_unique<PulseOutput>(mixer, clock, readyForNs);
  if (!output->open(why)) return nullptr;
  return output;
}

}  // namespace plat::audio

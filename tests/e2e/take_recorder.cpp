// Records one take of an end-to-end test, with when each part of it was
// heard by the wall clock (CLOCK_REALTIME, the clock the tests stamp a
// key press, a line of the program and a stall of the machine on): what a
// sound server's sink plays (its monitor), or what reaches a JACK server's
// playback ports. The tests hold what they hear against what they asked
// for, not against the program's own word of where it placed each sound,
// and so need a clock of the recording's own.
//
//   take_recorder [--source NAME] [--fragment-ms N] OUT.wav
//   take_recorder --jack OUT.wav
//   take_recorder --pipewire OUT.wav
//
// Once it records (the server sends the recording at the pace it chose,
// and its timing reports have settled) it creates OUT.wav.ready. SIGINT or
// SIGTERM ends it: it waits until the recording holds what was played up
// to then, and writes OUT.wav (two channels, 16 bits, at the server's rate) and
// OUT.wav.times, lines of "frame seconds": the wall-clock time at which
// that frame of the recording was played. A recorder that could not record
// writes neither, and says why.
//
// With --pipewire it records the default sink's monitor through PipeWire's
// own socket, and records on across the server going away: it connects
// again until a server answers on that socket, and places what it hears
// then on the same clock. It also writes OUT.wav.gaps, a line for each
// stretch of the recording it has no sound for, "from-frame to-frame
// from-seconds to-seconds why", why being `away` (the server went away
// before it), `missed` (the server went on, but gave this recorder nothing
// for that while: it stopped, or this recorder missed its cycles) or
// `overlap` (a buffer came earlier than the end of the one before it,
// written over it).
#include <jack/jack.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/sink_recording.h"

namespace {

class WallClock : public plat::ClockSource {
 public:
  plat::Nanos now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<plat::Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
};

void put32(std::ofstream& out, std::uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.write(b, 4);
}
void put16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  out.write(b, 2);
}

// A recording and its clock, each to a file; the WAV first, so that a file
// of times never stands without its sound.
bool writeTake(const std::string& path, const std::vector<float>& samples, int rate, int channels,
               const std::vector<std::pair<std::int64_t, plat::Nanos>>& times) {
  if (times.empty()) {
    std::fprintf(stderr, "take_recorder: no timing report came for %s\n", path.c_str());
    return false;
  }
  {
    std::ofstream out(path, std::ios::binary);
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * 2 * channels));
    put16(out, static_cast<std::uint16_t>(2 * channels));
    put16(out, 16);
    out.write("data", 4);
    put32(out, bytes);
    for (float s : samples) {
      const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    if (!out) return false;
  }
  std::ofstream out(path + ".times");
  for (const auto& [frame, ns] : times) {
    char line[64];
    std::snprintf(line, sizeof line, "%lld %lld.%06lld\n", static_cast<long long>(frame),
                  static_cast<long long>(ns / 1'000'000'000), static_cast<long long>(ns % 1'000'000'000 / 1000));
    out << line;
  }
  return static_cast<bool>(out);
}

void markReady(const std::string& path) { std::ofstream(path + ".ready") << "recording\n"; }

int waitForEnd(const sigset_t& set) {
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

int recordPulse(const std::string& path, const char* source, double fragmentSeconds, const sigset_t& endSignals) {
  WallClock clock;
  bench::SinkRecording recording(clock, fragmentSeconds, source, 2);
  if (!recording.settle()) {
    std::fprintf(stderr, "take_recorder: the recording of %s ended before it flowed\n", source);
    return 1;
  }
  markReady(path);
  waitForEnd(endSignals);
  // What was played up to the signal: at most a fragment on.
  recording.waitUntilRecorded(clock.now());
  const std::vector<float>& samples = recording.stop();
  std::vector<std::pair<std::int64_t, plat::Nanos>> times;
  const auto step = static_cast<std::int64_t>(bench::SinkRecording::kRate / 10);
  for (std::int64_t f = 0; f < static_cast<std::int64_t>(samples.size() / 2); f += step) {
    const plat::Nanos t = recording.timeOf(f);
    if (t != std::numeric_limits<plat::Nanos>::max()) times.emplace_back(f, t);
  }
  return writeTake(path, samples, static_cast<int>(bench::SinkRecording::kRate), 2, times) ? 0 : 1;
}

// What reaches a JACK server's playback ports: recorded from the ports that
// feed its first two. Each cycle's first frame is
// stamped on JACK's clock in the process callback, where it is exact.
class JackTake {
 public:
  static constexpr std::size_t kMaxSeconds = 120;

  bool open() {
    client_ = jack_client_open("take_recorder", JackNoStartServer, nullptr);
    if (!client_) return false;
    rate_ = static_cast<int>(jack_get_sample_rate(client_));
    samples_.assign(2 * kMaxSeconds * static_cast<std::size_t>(rate_), 0.0f);
    stamps_.assign(kMaxSeconds * static_cast<std::size_t>(rate_) / 16 + 1, {0, 0});
    for (int i = 0; i < 2; ++i)
      in_[i] = jack_port_register(client_, i ? "in_2" : "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackTake::process, this);
    if (!in_[0] || !in_[1] || jack_activate(client_) != 0) return false;
    // Whatever feeds the playback ports feeds the recording too.
    for (int i = 0; i < 2; ++i) {
      const std::string playback = "system:playback_" + std::to_string(i + 1);
      jack_port_t* port = jack_port_by_name(client_, playback.c_str());
      if (!port) return false;
      jack_latency_range_t range{};
      jack_port_get_latency_range(port, JackPlaybackLatency, &range);
      playbackLatency_ = std::max<jack_nframes_t>(playbackLatency_, range.max);
      const char** feeds = jack_port_get_all_connections(client_, port);
      for (const char** f = feeds; f && *f; ++f) jack_connect(client_, *f, jack_port_name(in_[i]));
      jack_free(feeds);
    }
    return true;
  }
  // JACK's clock against the wall clock, read between two wall-clock reads.
  plat::Nanos wallMinusJack() const {
    WallClock wall;
    plat::Nanos best = 0, narrowest = std::numeric_limits<plat::Nanos>::max();
    for (int i = 0; i < 20; ++i) {
      const plat::Nanos before = wall.now();
      const plat::Nanos jack = static_cast<plat::Nanos>(jack_get_time()) * 1000;
      const plat::Nanos after = wall.now();
      if (after - before < narrowest) {
        narrowest = after - before;
        best = before + (after - before) / 2 - jack;
      }
    }
    return best;
  }
  bool flowing() const { return cycles_.load() > 2; }
  int close(const std::string& path) {
    const plat::Nanos offset = wallMinusJack();
    jack_deactivate(client_);
    const std::size_t n = written_.load();
    const std::size_t cycles = cycles_.load();
    jack_client_close(client_);
    std::vector<std::pair<std::int64_t, plat::Nanos>> times;
    const plat::Nanos latencyNs = static_cast<plat::Nanos>(playbackLatency_) * 1'000'000'000 / rate_;
    for (std::size_t c = 0; c < cycles && c < stamps_.size(); c += 8)
      times.emplace_back(stamps_[c].first, stamps_[c].second * 1000 + offset + latencyNs);
    samples_.resize(2 * n);
    return writeTake(path, samples_, rate_, 2, times) ? 0 : 1;
  }

 private:
  static int process(jack_nframes_t frames, void* user) {
    auto* self = static_cast<JackTake*>(user);
    const std::size_t at = self->written_.load(std::memory_order_relaxed);
    const std::size_t c = self->cycles_.load(std::memory_order_relaxed);
    if (2 * (at + frames) > self->samples_.size() || c >= self->stamps_.size()) return 0;
    const auto* a = static_cast<const float*>(jack_port_get_buffer(self->in_[0], frames));
    const auto* b = static_cast<const float*>(jack_port_get_buffer(self->in_[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      self->samples_[2 * (at + i)] = a[i];
      self->samples_[2 * (at + i) + 1] = b[i];
    }
    self->stamps_[c] = {static_cast<std::int64_t>(at), static_cast<std::int64_t>(jack_frames_to_time(
                                                           self->client_, jack_last_frame_time(self->client_)))};
    self->written_.store(at + frames, std::memory_order_release);
    self->cycles_.store(c + 1, std::memory_order_release);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* in_[2] = {nullptr, nullptr};
  int rate_ = 48000;
  jack_nframes_t playbackLatency_ = 0;
  std::vector<float> samples_;
  // Per cycle: its first frame in the recording, and JACK's time (us) of it.
  std::vector<std::pair<std::int64_t, std::int64_t>> stamps_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> cycles_{0};
};

int recordJack(const std::string& path, const sigset_t& endSignals) {
  JackTake take;
  if (!take.open()) {
    std::fprintf(stderr, "take_recorder: no JACK server to record, or no playback ports\n");
    return 1;
  }
  for (int i = 0; i < 100 && !take.flowing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!take.flowing()) {
    std::fprintf(stderr, "take_recorder: the JACK server runs no cycles\n");
    return 1;
  }
  markReady(path);
  waitForEnd(endSignals);
  return take.close(path);
}

// What reaches the default sink of a PipeWire server, heard from its
// monitor through a stream of PipeWire's own, each buffer placed where the
// graph's time puts it: the graph says exactly when each cycle began (on
// the monotonic clock), and a sink's monitor hands on, in a cycle, what
// the sink took in the cycle before, so each buffer's first sample was at
// the sink one buffer's length before its cycle (as bench/pw_sink_monitor.h
// times an onset). A recorder through a pulse server, or one that writes
// each buffer after the last, moves everything after a cycle it missed;
// placed by the graph, a missed cycle is a gap, said so, and the rest
// stays where it was heard. The stream asks for no cycle of its own.
class PipeWireTake {
 public:
  static constexpr std::size_t kMaxFrames = 48000 * 120;
  static constexpr std::size_t kMaxBuffers = kMaxFrames / 32;
  // A buffer this close to the end of the one before it (frames) follows
  // it: the graph's time of a cycle is that exact.
  static constexpr std::int64_t kFollows = 2;

  PipeWireTake() {
    pw_init(nullptr, nullptr);
    samples_.assign(2 * kMaxFrames, 0.0f);
    buffers_.assign(kMaxBuffers, {});
    wallMinusMonotonic_ = wallMinusMonotonic();
    loop_ = pw_thread_loop_new("take-recorder", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
  }
  ~PipeWireTake() {
    disconnect();
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  PipeWireTake(const PipeWireTake&) = delete;
  PipeWireTake& operator=(const PipeWireTake&) = delete;

  // Connects to the server the environment names (PIPEWIRE_RUNTIME_DIR,
  // PIPEWIRE_REMOTE) and records its default sink's monitor from the next
  // cycle on; false where no server answers.
  bool connect() {
    pw_thread_loop_lock(loop_);
    broken_ = false;
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_) {
      pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
      pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Production", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                               PW_KEY_NODE_NAME, "take_recorder", nullptr);
      stream_ = pw_stream_new(core_, "take_recorder", props);
      // Published before the graph can call it.
      live_.store(stream_, std::memory_order_release);
      std::uint8_t buffer[512];
      spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      spa_audio_info_raw info{};
      info.format = SPA_AUDIO_FORMAT_F32;
      info.channels = 2;
      info.position[0] = SPA_AUDIO_CHANNEL_FL;
      info.position[1] = SPA_AUDIO_CHANNEL_FR;
      const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
      const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                      PW_STREAM_FLAG_RT_PROCESS);
      // Each connection's buffers are told apart: a gap between two of
      // them is the server's going away, not a cycle missed.
      connection_.fetch_add(1);
      if (stream_) pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
      if (!stream_ || pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) broken_ = true;
    }
    pw_thread_loop_unlock(loop_);
    if (core_ && !broken_) return true;
    disconnect();
    return false;
  }
  void disconnect() {
    pw_thread_loop_lock(loop_);
    live_.store(nullptr, std::memory_order_release);
    if (stream_) {
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
    }
    if (core_) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
    }
    stream_ = nullptr;
    core_ = nullptr;
    pw_thread_loop_unlock(loop_);
  }
  // The connection to the server broke, or the stream failed.
  bool broken() const { return broken_.load(); }
  std::size_t buffers() const { return count_.load(std::memory_order_acquire); }
  // The monotonic time up to which the sink's sound is recorded.
  plat::Nanos recordedUntil() const { return until_.load(); }
  static plat::Nanos monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<plat::Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  // After the end: the recording, its times and its gaps.
  int write(const std::string& path) {
    disconnect();
    const std::size_t n = count_.load(std::memory_order_acquire);
    std::vector<std::pair<std::int64_t, plat::Nanos>> times;
    std::int64_t end = 0;
    std::ofstream gaps(path + ".gaps");
    int gapCount = 0;
    for (std::size_t i = 0; i < n; i++) {
      const Buffer& b = buffers_[i];
      times.emplace_back(b.at, b.firstNs + wallMinusMonotonic_);
      if (i > 0 && b.at != end) {
        const char* why = b.at < end ? "overlap" : b.connection != buffers_[i - 1].connection ? "away" : "missed";
        const std::int64_t from = std::min(end, b.at), to = std::max(end, b.at);
        char line[160];
        std::snprintf(line, sizeof line, "%lld %lld %.6f %.6f %s\n", static_cast<long long>(from),
                      static_cast<long long>(to), wallSeconds(b, from), wallSeconds(b, to), why);
        gaps << line;
        gapCount++;
      }
      end = std::max(end, b.at + b.frames);
    }
    std::fprintf(stderr,
                 "take_recorder: %zu buffers of the graph at %d Hz over %d connection(s), %d gap(s); a buffer "
                 "placed at most %lld frame(s) off the end of the one before it\n",
                 n, rate_.load(), connection_.load(), gapCount, static_cast<long long>(worstFollow_.load()));
    samples_.resize(2 * static_cast<std::size_t>(end));
    return writeTake(path, samples_, rate_.load(), 2, times) && gaps ? 0 : 1;
  }

 private:
  struct Buffer {
    std::int64_t at = 0;      // its first frame in the recording
    std::int64_t frames = 0;  // how many
    plat::Nanos firstNs = 0;  // when its first frame was at the sink (monotonic)
    int connection = 0;
  };

  static plat::Nanos wallMinusMonotonic() {
    WallClock wall;
    plat::Nanos best = 0, narrowest = std::numeric_limits<plat::Nanos>::max();
    for (int i = 0; i < 20; ++i) {
      const plat::Nanos before = wall.now();
      const plat::Nanos mono = monotonicNs();
      const plat::Nanos after = wall.now();
      if (after - before < narrowest) {
        narrowest = after - before;
        best = before + (after - before) / 2 - mono;
      }
    }
    return best;
  }
  // The wall-clock seconds of frame `f` of the recording, by buffer `b`.
  double wallSeconds(const Buffer& b, std::int64_t f) const {
    return static_cast<double>(b.firstNs + wallMinusMonotonic_) / 1e9 +
           static_cast<double>(f - b.at) / static_cast<double>(rate_.load());
  }

  static PipeWireTake& self(void* user) { return *static_cast<PipeWireTake*>(user); }
  static void coreError(void* user, std::uint32_t id, int, int, const char*) {
    if (id == PW_ID_CORE) self(user).broken_ = true;
  }
  static void streamState(void* user, pw_stream_state, pw_stream_state state, const char*) {
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self(user).broken_ = true;
  }

  // PipeWire's data thread, at each cycle.
  static void process(void* user) {
    PipeWireTake& t = self(user);
    pw_stream* stream = t.live_.load(std::memory_order_acquire);
    if (!stream) return;
    pw_buffer* pb = pw_stream_dequeue_buffer(stream);
    if (!pb) return;
    const spa_data& data = pb->buffer->datas[0];
    pw_time time{};
    pw_stream_get_time_n(stream, &time, sizeof time);
    const std::size_t i = t.count_.load(std::memory_order_relaxed);
    const int rate = static_cast<int>(time.rate.denom);
    if (data.data && data.chunk && rate > 0 && i < t.buffers_.size() && (t.rate_ == 0 || t.rate_ == rate)) {
      t.rate_ = rate;
      const auto* samples = static_cast<const float*>(
          static_cast<const void*>(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset));
      const std::int64_t frames = data.chunk->size / (2 * sizeof(float));
      Buffer b;
      b.frames = frames;
      b.firstNs = time.now - frames * 1'000'000'000 / rate;
      b.connection = t.connection_.load(std::memory_order_relaxed);
      if (i == 0) t.originNs_ = b.firstNs;
      const double exact = static_cast<double>(b.firstNs - t.originNs_) * rate / 1e9;
      b.at = std::llround(exact);
      if (i > 0) {
        const Buffer& last = t.buffers_[i - 1];
        const std::int64_t off = std::llabs(b.at - (last.at + last.frames));
        if (last.connection == b.connection && off <= kFollows) {
          b.at = last.at + last.frames;
          t.worstFollow_ = std::max(t.worstFollow_.load(std::memory_order_relaxed), off);
        }
      }
      if (b.at >= 0 && static_cast<std::size_t>(b.at + frames) <= kMaxFrames) {
        std::copy(samples, samples + 2 * frames, t.samples_.begin() + 2 * b.at);
        t.buffers_[i] = b;
        t.until_ = b.firstNs + frames * 1'000'000'000 / rate;
        t.count_.store(i + 1, std::memory_order_release);
      }
    }
    pw_stream_queue_buffer(stream, pb);
  }

  static const pw_core_events kCoreEvents;
  static const pw_stream_events kStreamEvents;

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  // The stream as the data thread reads it at each cycle.
  std::atomic<pw_stream*> live_{nullptr};
  spa_hook coreListener_{}, streamListener_{};
  plat::Nanos wallMinusMonotonic_ = 0;
  std::atomic<bool> broken_{false};
  std::atomic<int> connection_{0};
  // The data thread's, read once it stopped; how far it got, as it goes.
  std::vector<float> samples_;
  std::vector<Buffer> buffers_;
  plat::Nanos originNs_ = 0;
  std::atomic<int> rate_{0};
  std::atomic<std::int64_t> worstFollow_{0};
  std::atomic<std::size_t> count_{0};
  std::atomic<plat::Nanos> until_{0};
};

const pw_core_events PipeWireTake::kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &PipeWireTake::coreError;
  return e;
}();
const pw_stream_events PipeWireTake::kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireTake::streamState;
  e.process = &PipeWireTake::process;
  return e;
}();

// Whether an end signal came within `ms`.
bool endWithin(const sigset_t& set, int ms) {
  const timespec wait{0, ms * 1'000'000L};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

// Records until the end, connecting again whenever the server went away,
// every 50 ms until one answers: its sink's monitor is then recorded again
// from its first cycle.
int recordPipeWire(const std::string& path, const sigset_t& endSignals) {
  PipeWireTake take;
  bool connected = take.connect();
  if (!connected) {
    std::fprintf(stderr, "take_recorder: no PipeWire server to record\n");
    return 1;
  }
  for (int i = 0; i < 250 && take.buffers() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (take.buffers() < 3) {
    std::fprintf(stderr, "take_recorder: the default sink's monitor gave nothing within 5 s\n");
    return 1;
  }
  markReady(path);
  while (!endWithin(endSignals, connected ? 20 : 50)) {
    if (connected && take.broken()) {
      take.disconnect();
      connected = false;
    }
    if (!connected) connected = take.connect();
  }
  // What was played up to the signal: a cycle on, at most, where the
  // server still plays.
  const plat::Nanos end = PipeWireTake::monotonicNs();
  for (int i = 0; i < 50 && connected && !take.broken() && take.recordedUntil() < end; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return take.write(path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string source = "@DEFAULT_MONITOR@";
  double fragmentSeconds = 0.02;
  bool jack = false, pipewire = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jack") jack = true;
    else if (a == "--pipewire") pipewire = true;
    else if (a == "--source" && i + 1 < argc) source = argv[++i];
    else if (a == "--fragment-ms" && i + 1 < argc) fragmentSeconds = std::atof(argv[++i]) / 1000;
    else path = a;
  }
  if (path.empty()) {
    std::fprintf(
        stderr,
        "usage: take_recorder [--source NAME] [--fragment-ms N] OUT.wav | --jack OUT.wav | --pipewire OUT.wav\n");
    return 2;
  }
  // The end is awaited by one thread; every other (libpulse's, JACK's)
  // starts with it held back.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  if (pipewire) return recordPipeWire(path, endSignals);
  return jack ? recordJack(path, endSignals) : recordPulse(path, source.c_str(), fragmentSeconds, endSignals);
}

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
//
// Once it records (the server sends the recording at the pace it chose,
// and its timing reports have settled) it creates OUT.wav.ready. SIGINT or
// SIGTERM ends it: it waits until the recording holds what was played up
// to then, and writes OUT.wav (two channels, 16 bits, at the server's rate) and
// OUT.wav.times, lines of "frame seconds": the wall-clock time at which
// that frame of the recording was played. A recorder that could not record
// writes neither, and says why.
#include <jack/jack.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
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

}  // namespace

int main(int argc, char** argv) {
  std::string source = "@DEFAULT_MONITOR@";
  double fragmentSeconds = 0.02;
  bool jack = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jack") jack = true;
    else if (a == "--source" && i + 1 < argc) source = argv[++i];
    else if (a == "--fragment-ms" && i + 1 < argc) fragmentSeconds = std::atof(argv[++i]) / 1000;
    else path = a;
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: take_recorder [--source NAME] [--fragment-ms N] OUT.wav | --jack OUT.wav\n");
    return 2;
  }
  // The end is awaited by one thread; every other (libpulse's, JACK's)
  // starts with it held back.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  return jack ? recordJack(path, endSignals) : recordPulse(path, source.c_str(), fragmentSeconds, endSignals);
}

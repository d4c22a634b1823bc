// The mixer's cost, and the real outputs side by side.
//
//   build/bench/audio_bench [resource-dir] [seconds-playing]
//
// First renders a minute of audio offline with 22 sounds playing at once (a
// kit and a voice, restarted every half second so none falls silent) and
// prints the CPU time it took as a fraction of the audio's duration: the
// share of one core the audio thread needs.
//
// Then, for the libpulse output and for RtAudio's own pulse client in turn,
// as the program drives them (the output's clock, its placement lead):
//   - event to sink: a rim shot played at a known moment, its onset found
//     in a recording of the default sink's monitor, timed by the recording
//     stream's own latency; the median and worst of 20 plays 400 ms apart,
//     and the median of 5 that each follow 1.5 s of quiet;
//   - the whole process's CPU while stopped (the output running, nothing
//     played) and while playing ten sounds every 150 ms, as the sequencer
//     at tempo 150 with every step lit;
//   - the underruns the output counted while playing (60 s by default).
// Needs a pulse server with a monitor on its default sink (tools/test.sh's
// null sink will do).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "platform/audio/decoder.h"
#include "platform/audio/output.h"
#include "platform/core/steady_clock.h"

namespace {

using plat::kNanosPerMs;
using plat::Nanos;

// The kit used throughout: the TR808 (ids 189 to 198).
std::vector<int> kitIds() { return {189, 190, 191, 192, 193, 194, 195, 196, 197, 198}; }

void mixerCost(const std::filesystem::path& store) {
  const std::vector<int> ids = {189, 190, 191, 192, 193, 194, 195, 196, 197, 198, 267,
                                268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278};
  constexpr double kSeconds = 60;
  plat::audio::MixerEngine engine(plat::audio::kStoreRate);
  plat::audio::OfflineOutput output(engine.mixer());
  output.keepRecording(false);
  std::vector<int> slots;
  for (int id : ids) {
    const int slot = engine.loadSound(store / "sound" / (std::to_string(id) + ".wav"));
    if (slot < 0) {
      std::fprintf(stderr, "cannot load sound %d from %s\n", id, store.c_str());
      std::exit(1);
    }
    slots.push_back(slot);
  }
  double cpu = 0;
  for (int half = 0; half < kSeconds * 2; ++half) {
    const Nanos at = static_cast<Nanos>(half) * 500 * kNanosPerMs;
    for (int slot : slots) engine.play(slot, at, 0.5f, 0.5f);
    const double before = bench::threadCpuSeconds();
    output.renderUntilTime(at + 500 * kNanosPerMs);
    cpu += bench::threadCpuSeconds() - before;
  }
  std::printf("mixer: %zu sounds at once, %.0f s of audio in %.3f s of CPU: %.3f %% of one core\n", slots.size(),
              kSeconds, cpu, 100.0 * cpu / kSeconds);
}

// Records the default sink's monitor and times each onset (a rise above a
// threshold after 100 ms of quiet) on the system clock.
class OnsetRecorder {
 public:
  OnsetRecorder(const plat::ClockSource& clock, float threshold) : clock_(clock), threshold_(threshold) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 44100, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 64 * sizeof(float);
    int error = 0;
    pa_ = pa_simple_new(nullptr, "audio_bench", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "onsets", &spec, nullptr, &attr,
                        &error);
    if (!pa_) {
      std::fprintf(stderr, "cannot record the sink's monitor: %s\n", pa_strerror(error));
      std::exit(1);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~OnsetRecorder() {
    stop_ = true;
    thread_.join();
    pa_simple_free(pa_);
  }
  std::vector<Nanos> onsets() {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  void run() {
    constexpr int kChunk = 64;
    float chunk[kChunk];
    std::int64_t quiet = 0;
    while (!stop_) {
      if (pa_simple_read(pa_, chunk, sizeof chunk, nullptr) < 0) return;
      const Nanos now = clock_.now();
      const Nanos latency = static_cast<Nanos>(pa_simple_get_latency(pa_, nullptr)) * 1000;
      for (int i = 0; i < kChunk; ++i) {
        if (std::fabs(chunk[i]) < threshold_) {
          ++quiet;
          continue;
        }
        if (quiet > 4410) {
          // The chunk's last frame was captured `latency` ago.
          const Nanos at = now - latency - static_cast<Nanos>((kChunk - 1 - i) * 1e9 / 44100);
          std::lock_guard lock(mutex_);
          onsets_.push_back(at);
        }
        quiet = 0;
      }
    }
  }

  const plat::ClockSource& clock_;
  float threshold_;
  pa_simple* pa_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Nanos> onsets_;
};

struct Figures {
  std::string name, description;
  double leadMs = 0, medianMs = 0, worstMs = 0;
  int found = 0;
  double restedMedianMs = 0;
  int restedFound = 0;
  double cpuStopped = 0, cpuPlaying = 0;
  int underruns = 0;
};

// Sleeps until a moment of the system clock.
void sleepUntil(const plat::ClockSource& clock, Nanos at) {
  const Nanos wait = at - clock.now();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

bool measure(Figures& f,
             std::unique_ptr<plat::audio::Output> (*open)(plat::audio::MixerEngine&, const plat::ClockSource&,
                                                          std::string&),
             const std::filesystem::path& store, double playingSeconds) {
  plat::SteadyClock system;
  plat::audio::MixerEngine engine(plat::audio::kStoreRate);
  std::string why;
  auto output = open(engine, system, why);
  if (!output) {
    std::fprintf(stderr, "%s: %s\n", f.name.c_str(), why.c_str());
    return false;
  }
  output->start();
  engine.setLatency(output->placementLead());
  plat::audio::AudioClock clock(engine.mixer().streamClock(), system);
  std::vector<int> slots;
  for (int id : kitIds()) slots.push_back(engine.loadSound(store / "sound" / (std::to_string(id) + ".wav")));
  if (std::count(slots.begin(), slots.end(), -1)) {
    std::fprintf(stderr, "cannot load the kit from %s\n", store.c_str());
    std::exit(1);
  }
  f.description = output->description();
  f.leadMs = static_cast<double>(engine.latencyNs()) / kNanosPerMs;
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Event to sink. The rim shot's own first samples are quiet: where it crosses
  // the threshold is subtracted, so what remains is the output's share.
  const int rim = slots[5];
  constexpr float kGain = 0.7071f, kThreshold = 0.02f;
  const auto samples = plat::audio::decodeSoundFile(store / "sound" / "194.wav", plat::audio::kStoreRate).samples;
  std::size_t rise = 0;
  while (rise < samples.size() && std::fabs(samples[rise] * kGain * plat::audio::Mixer::kBusGain) < kThreshold) ++rise;
  const Nanos riseNs = static_cast<Nanos>(static_cast<double>(rise) * 1e9 / plat::audio::kStoreRate);
  // Twenty plays 400 ms apart, then five after a second and a half of
  // quiet each (an output that rests while all is quiet wakes for them).
  auto latencies = [&](int plays, Nanos apart) {
    std::vector<double> found;
    OnsetRecorder recorder(system, kThreshold);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Nanos> events;
    for (int i = 0; i < plays; ++i) {
      // A rim shot, 60 ms long. The event happens now, as a handler that
      // runs on time would see it.
      const Nanos at = system.now();
      engine.play(rim, clock.now(), kGain, kGain);
      events.push_back(at);
      sleepUntil(system, at + apart);
    }
    const auto onsets = recorder.onsets();
    for (Nanos e : events) {
      auto it = std::lower_bound(onsets.begin(), onsets.end(), e);
      if (it != onsets.end() && *it - e < 200 * kNanosPerMs)
        found.push_back(static_cast<double>(*it - e - riseNs) / kNanosPerMs);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto steady = latencies(20, 400 * kNanosPerMs);
  f.found = static_cast<int>(steady.size());
  if (!steady.empty()) {
    f.medianMs = steady[steady.size() / 2];
    f.worstMs = steady.back();
  }
  const auto rested = latencies(5, 1500 * kNanosPerMs);
  f.restedFound = static_cast<int>(rested.size());
  if (!rested.empty()) f.restedMedianMs = rested[rested.size() / 2];

  // Stopped: the output runs, nothing plays.
  constexpr double kStoppedSeconds = 10;
  double cpu0 = bench::processCpuSeconds();
  Nanos t0 = system.now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kStoppedSeconds));
  f.cpuStopped = 100 * (bench::processCpuSeconds() - cpu0) / (static_cast<double>(system.now() - t0) * 1e-9);

  // Playing: every instrument on every step, a step every 150 ms.
  const int underrunsBefore = output->underruns();
  cpu0 = bench::processCpuSeconds();
  t0 = system.now();
  for (Nanos step = t0; step < t0 + static_cast<Nanos>(playingSeconds * 1e9); step += 150 * kNanosPerMs) {
    sleepUntil(system, step);
    const Nanos at = clock.now();
    for (int slot : slots) engine.play(slot, at, 0.3f, 0.3f);
  }
  f.cpuPlaying = 100 * (bench::processCpuSeconds() - cpu0) / (static_cast<double>(system.now() - t0) * 1e-9);
  f.underruns = output->underruns() - underrunsBefore;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path store = argc > 1 ? argv[1] : "build/resources";
  const double playingSeconds = argc > 2 ? std::atof(argv[2]) : 60;
  mixerCost(store);

  std::vector<Figures> all;
  Figures pulse{"libpulse"};
  if (measure(
          pulse,
          [](plat::audio::MixerEngine& e, const plat::ClockSource& c, std::string& why) {
            return plat::audio::openPulse(e.mixer(), c, why);
          },
          store, playingSeconds))
    all.push_back(pulse);
  Figures rtaudio{"RtAudio"};
  if (measure(
          rtaudio,
          [](plat::audio::MixerEngine& e, const plat::ClockSource& c, std::string& why) {
            return plat::audio::openRtAudio("pulse", e.mixer(), c, why);
          },
          store, playingSeconds))
    all.push_back(rtaudio);

  std::printf("\n%-10s %-34s %8s %24s %16s %12s %12s %18s\n", "output", "stream", "lead", "event to sink (med/max)",
              "after a rest", "CPU stopped", "CPU playing", "underruns");
  for (const Figures& f : all)
    std::printf("%-10s %-34s %5.1f ms %9.1f / %5.1f ms (%2d) %8.1f ms (%d) %10.2f %% %10.2f %% %9d in %.0f s\n",
                f.name.c_str(), f.description.c_str(), f.leadMs, f.medianMs, f.worstMs, f.found, f.restedMedianMs,
                f.restedFound, f.cpuStopped, f.cpuPlaying, f.underruns, playingSeconds);
  std::printf(
      "(CPU: the whole process, in %% of one core; event to sink: of 20 plays, the onset in the sink's "
      "monitor less the sound's own rise)\n");
  return 0;
}

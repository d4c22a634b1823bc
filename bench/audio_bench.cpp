// The mixer's cost, and the real outputs side by side.
//
//   build/bench/audio_bench [resource-dir] [seconds-playing]
//
// (0 seconds playing: the event-to-sink figures alone.)
// First renders a minute of audio offline with 22 sounds playing at once (a
// kit and a voice, restarted every half second so none falls silent) and
// prints the CPU time it took as a fraction of the audio's duration: the
// share of one core the audio thread needs.
//
// Then the pulse server's own cost with no client, and, for the libpulse
// output (opened as the program opens its sound) and for RtAudio's own
// pulse client in turn, as the program drives them (the output's clock, its
// placement lead, which may change while it plays):
//   - event to sink: a rim shot played at a known moment, its onset found
//     in a recording of the default sink's monitor, timed by the recording
//     stream's own latency; the median and worst of 20 plays 400 ms apart,
//     the median of 5 that each follow 6.5 s of quiet (a corked stream),
//     and of 3 that each follow 10 s of quiet (a stream given up);
//   - stopped (10 s after the last sound, for 10 s): the whole process's CPU,
//     and the server's CPU and wake-ups;
//   - playing ten sounds every 150 ms, as the sequencer at tempo 150 with
//     every step lit, over a quiet tone that never stops: the same figures
//     for 10 s (nothing else recording the sink), then for 60 s (by default)
//     the underruns the output counted and the drop-outs heard at the sink
//     (runs of silence of 2 ms or more);
//   - the same play with twice as many busy workers as cores (stress-ng),
//     twice as long: underruns and drop-outs in the first and the second
//     half, and the lead at the end (an output that adapts has grown its
//     buffer by the second half).
// Every figure is printed with the machine's load. Needs a pulse server with
// a monitor on its default sink (tools/test.sh's null sink will do), and
// stress-ng for the busy figures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/server_cost.h"
#include "bench/sink_monitor.h"
#include "platform/audio/decoder.h"
#include "platform/audio/output.h"
#include "platform/core/steady_clock.h"

extern char** environ;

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

// A quiet 220 Hz tone of 1.5 s, played again every second under the pattern,
// so that the sink should never fall silent while the pattern plays.
std::filesystem::path writeBedTone() {
  const auto path = std::filesystem::temp_directory_path() / ("audio_bench_bed_" + std::to_string(getpid()) + ".wav");
  SF_INFO info{};
  info.samplerate = static_cast<int>(plat::audio::kStoreRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<float> tone(static_cast<std::size_t>(1.5 * plat::audio::kStoreRate));
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(
        0.2 * std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i) / plat::audio::kStoreRate));
  sf_write_float(file, tone.data(), static_cast<sf_count_t>(tone.size()));
  sf_close(file);
  return path;
}

// Twice as many busy workers as cores, in a process group of their own,
// until stopped (or, at the latest, after `seconds`).
class BusyWorkers {
 public:
  explicit BusyWorkers(double seconds) {
    const std::string workers = std::to_string(2 * std::thread::hardware_concurrency());
    const std::string timeout = std::to_string(static_cast<int>(seconds) + 30) + "s";
    std::vector<std::string> args = {"stress-ng", "--cpu", workers, "--timeout", timeout, "--quiet"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // Its workers say they were stopped early, each on a line of its own.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "stress-ng", &files, &attr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    description_ = workers + " busy workers";
  }
  ~BusyWorkers() {
    if (!pid_) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ != 0; }
  const std::string& description() const { return description_; }

 private:
  pid_t pid_ = 0;
  std::string description_;
};

struct Playing {
  double seconds = 0;
  double cpu = 0, serverCpu = 0, serverWakeups = 0;
  int underruns = 0, dropouts = 0;
  double leadMs = 0;
  std::string load;
};

struct Figures {
  std::string name, description;
  double leadMs = 0, medianMs = 0, worstMs = 0;
  int found = 0;
  double restedMedianMs = 0, longRestMedianMs = 0;
  int restedFound = 0, longRestFound = 0;
  std::string restLoad;
  double cpuStopped = 0, serverCpuStopped = 0, serverWakeupsStopped = 0;
  std::string stoppedLoad;
  Playing playing, quiet;
  Playing busy[2];
  std::string busyWorkers;
};

// Sleeps until a moment of the system clock.
void sleepUntil(const plat::ClockSource& clock, Nanos at) {
  const Nanos wait = at - clock.now();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

double leadMs(const plat::audio::AudioSystem& audio) {
  return static_cast<double>(audio.engine->leadNs()) / kNanosPerMs;
}

// Plays the pattern over the bed tone for `seconds` and fills in what it
// cost and what was lost; with `listen`, the sink's monitor counts the
// drop-outs (and costs the server its own share).
void play(plat::audio::AudioSystem& audio, const plat::ClockSource& system, const std::vector<int>& kit, int bed,
          bench::ServerCost& server, double seconds, bool listen, Playing& p) {
  std::optional<bench::SinkMonitor> monitor;
  if (listen) monitor.emplace(system, 1.0f, 4410);
  const Nanos begin = system.now();
  const Nanos counted = begin + 500 * kNanosPerMs;  // the bed sounds by then
  const Nanos end = counted + static_cast<Nanos>(seconds * 1e9);
  Nanos nextBed = begin;
  int underrunsBefore = 0;
  double cpu0 = 0;
  bool counting = false;
  for (Nanos step = begin; step < end; step += 150 * kNanosPerMs) {
    sleepUntil(system, step);
    if (!counting && step >= counted) {
      counting = true;
      if (monitor) monitor->countDropouts(true);
      underrunsBefore = audio.output->underruns();
      cpu0 = bench::processCpuSeconds();
      server.start();
    }
    const Nanos at = audio.clock->now();
    if (step >= nextBed) {
      audio.engine->play(bed, at, 0.5f, 0.5f);
      nextBed += 1000 * kNanosPerMs;
    }
    for (int slot : kit) audio.engine->play(slot, at, 0.3f, 0.3f);
  }
  if (monitor) monitor->countDropouts(false);
  const double wall = static_cast<double>(system.now() - counted) * 1e-9;
  p.seconds = seconds;
  p.cpu = 100 * (bench::processCpuSeconds() - cpu0) / wall;
  server.share(wall, p.serverCpu, p.serverWakeups);
  p.underruns = audio.output->underruns() - underrunsBefore;
  p.dropouts = monitor ? monitor->dropouts() : -1;
  p.leadMs = leadMs(audio);
  p.load = bench::loadAverage();
  // Let the bed and the last sounds end before the next measure.
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

bool measure(Figures& f, plat::audio::AudioSystem audio, const plat::ClockSource& system,
             const std::filesystem::path& store, const std::filesystem::path& bedTone, bench::ServerCost& server,
             double playingSeconds) {
  std::vector<int> slots;
  for (int id : kitIds()) slots.push_back(audio.engine->loadSound(store / "sound" / (std::to_string(id) + ".wav")));
  const int bed = audio.engine->loadSound(bedTone);
  if (std::count(slots.begin(), slots.end(), -1) || bed < 0) {
    std::fprintf(stderr, "cannot load the kit from %s\n", store.c_str());
    std::exit(1);
  }
  f.description = audio.output->description();
  f.leadMs = leadMs(audio);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Event to sink. The rim shot's own first samples are quiet: where it crosses
  // the threshold is subtracted, so what remains is the output's share.
  const int rim = slots[5];
  constexpr float kGain = 0.7071f, kThreshold = 0.02f;
  const auto samples = plat::audio::decodeSoundFile(store / "sound" / "194.wav", plat::audio::kStoreRate).samples;
  std::size_t rise = 0;
  while (rise < samples.size() && std::fabs(samples[rise] * kGain * plat::audio::Mixer::kBusGain) < kThreshold) ++rise;
  const Nanos riseNs = static_cast<Nanos>(static_cast<double>(rise) * 1e9 / plat::audio::kStoreRate);
  // Plays `apart` from each other (an output that rests while all is quiet
  // wakes for each one after a long wait).
  auto latencies = [&](int plays, Nanos apart) {
    std::vector<double> found;
    bench::SinkMonitor monitor(system, kThreshold, 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Nanos> events;
    for (int i = 0; i < plays; ++i) {
      // A rim shot, 60 ms long. The event happens now, as a handler that
      // runs on time would see it.
      const Nanos at = system.now();
      audio.engine->play(rim, audio.clock->now(), kGain, kGain);
      events.push_back(at);
      sleepUntil(system, at + apart);
    }
    const auto onsets = monitor.onsets();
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
  const auto rested = latencies(5, 6500 * kNanosPerMs);
  f.restedFound = static_cast<int>(rested.size());
  if (!rested.empty()) f.restedMedianMs = rested[rested.size() / 2];
  const auto longRest = latencies(3, 10000 * kNanosPerMs);
  f.longRestFound = static_cast<int>(longRest.size());
  if (!longRest.empty()) f.longRestMedianMs = longRest[longRest.size() / 2];
  f.restLoad = bench::loadAverage();

  if (playingSeconds <= 0) return true;

  // Stopped: the output runs, nothing has played for 10 s.
  constexpr double kStoppedSeconds = 10;
  double cpu0 = bench::processCpuSeconds();
  server.start();
  Nanos t0 = system.now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kStoppedSeconds));
  const double wall = static_cast<double>(system.now() - t0) * 1e-9;
  f.cpuStopped = 100 * (bench::processCpuSeconds() - cpu0) / wall;
  server.share(wall, f.serverCpuStopped, f.serverWakeupsStopped);
  f.stoppedLoad = bench::loadAverage();

  play(audio, system, slots, bed, server, 10, false, f.playing);
  play(audio, system, slots, bed, server, playingSeconds, true, f.quiet);
  BusyWorkers busy(4 * playingSeconds);
  if (!busy.running()) {
    std::fprintf(stderr, "no stress-ng: no figures with busy workers\n");
    return true;
  }
  f.busyWorkers = busy.description();
  play(audio, system, slots, bed, server, playingSeconds, true, f.busy[0]);
  play(audio, system, slots, bed, server, playingSeconds, true, f.busy[1]);
  return true;
}

plat::audio::AudioSystem openRtAudioPulse(const plat::ClockSource& system) {
  plat::audio::AudioSystem audio;
  audio.engine = std::make_unique<plat::audio::MixerEngine>(plat::audio::kStoreRate);
  std::string why;
  audio.output = plat::audio::openRtAudio("pulse", audio.engine->mixer(), system, why);
  if (!audio.output) {
    std::fprintf(stderr, "RtAudio: %s\n", why.c_str());
    return {};
  }
  audio.output->start();
  audio.engine->setLead(audio.output->placementLead());
  audio.clock = std::make_unique<plat::audio::AudioClock>(audio.engine->mixer().streamClock(), system);
  return audio;
}

void printPlaying(const char* what, const Playing& p) {
  if (p.dropouts < 0)
    std::printf("  %-34s CPU %5.2f %%, server %5.2f %% and %5.0f wake-ups/s; %4d underruns in %.0f s  [load %s]\n",
                what, p.cpu, p.serverCpu, p.serverWakeups, p.underruns, p.seconds, p.load.c_str());
  else
    std::printf("  %-34s %4d underruns, %4d drop-outs in %.0f s; lead at the end %.1f ms  [load %s]\n", what,
                p.underruns, p.dropouts, p.seconds, p.leadMs, p.load.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path store = argc > 1 ? argv[1] : "build/resources";
  const double playingSeconds = argc > 2 ? std::atof(argv[2]) : 60;
  std::printf("load %s\n", bench::loadAverage().c_str());
  mixerCost(store);
  static plat::SteadyClock system;

  bench::ServerCost server(bench::soundServerPids());
  if (!server.found()) std::fprintf(stderr, "no pulse server found to measure\n");
  double idleCpu = 0, idleWakeups = 0;
  server.start();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  server.share(10, idleCpu, idleWakeups);
  std::printf("server (%s) with no client: %.2f %% of one core, %.0f wake-ups/s  [load %s]\n", server.names().c_str(),
              idleCpu, idleWakeups, bench::loadAverage().c_str());

  const std::filesystem::path bedTone = writeBedTone();
  std::vector<Figures> all;
  {
    Figures pulse{"libpulse"};
    plat::audio::AudioSystem audio = plat::audio::openAudio(system);
    if (audio.output->description().find("Pulse") == std::string::npos)
      std::fprintf(stderr, "libpulse: the program found no pulse server (%s)\n", audio.output->description().c_str());
    else if (measure(pulse, std::move(audio), system, store, bedTone, server, playingSeconds)) all.push_back(pulse);
  }
  if (plat::audio::AudioSystem audio = openRtAudioPulse(system); audio.output) {
    Figures rtaudio{"RtAudio"};
    if (measure(rtaudio, std::move(audio), system, store, bedTone, server, playingSeconds)) all.push_back(rtaudio);
  }
  std::filesystem::remove(bedTone);

  std::printf("\n%-10s %-34s %8s %24s %16s %16s\n", "output", "stream", "lead", "event to sink (med/max)",
              "after 6.5 s", "after 10 s");
  for (const Figures& f : all)
    std::printf("%-10s %-34s %5.1f ms %9.1f / %5.1f ms (%2d) %8.1f ms (%d) %8.1f ms (%d)  [load %s]\n", f.name.c_str(),
                f.description.c_str(), f.leadMs, f.medianMs, f.worstMs, f.found, f.restedMedianMs, f.restedFound,
                f.longRestMedianMs, f.longRestFound, f.restLoad.c_str());
  std::printf(
      "(event to sink: the onset in the sink's monitor less the sound's own rise; in brackets, how many of "
      "20, 5 and 3 plays were found)\n\n");
  for (const Figures& f : all) {
    std::printf("%s:\n", f.name.c_str());
    std::printf("  %-34s CPU %5.2f %%, server %5.2f %% and %5.0f wake-ups/s  [load %s]\n", "stopped", f.cpuStopped,
                f.serverCpuStopped, f.serverWakeupsStopped, f.stoppedLoad.c_str());
    printPlaying("playing", f.playing);
    printPlaying("playing, quiet machine", f.quiet);
    if (!f.busyWorkers.empty()) {
      printPlaying(("playing, " + f.busyWorkers + ", 1st").c_str(), f.busy[0]);
      printPlaying(("playing, " + f.busyWorkers + ", 2nd").c_str(), f.busy[1]);
    }
  }
  std::printf(
      "(CPU: the whole process, in %% of one core; server: the pulse server's processes; wake-ups: their "
      "threads' context switches; drop-outs: runs of 2 ms or more of silence at the sink)\n");
  return 0;
}

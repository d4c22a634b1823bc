// The mixer's cost, and the program's sound output against a pulse server
// as a desktop meets it.
//
//   build/bench/audio_bench [resource-dir] [seconds-playing] [--rests=2,12,75] [--rtaudio]
//   build/bench/audio_bench [resource-dir] [seconds-playing] --busy-start=MINUTES
//   build/bench/audio_bench [resource-dir] --rungs [--monitor-frames=N]
//   ... [--monitor-cycle-ms=MS]
//
// (0 seconds playing: the event-to-sink figures and the first bars alone;
// --rests= chooses the quiet before each first bar, none with an empty
// list; --rtaudio measures RtAudio's own pulse client too, after the
// program's output, as a client that never rests; --busy-start= measures
// only an output opened with twice as many busy workers as cores already
// running: its drop-outs minute by minute, from its smallest buffer on;
// --rungs measures event to sink at each rung of the buffer ladder instead,
// beside what the server made of the request: its buffer and sink latency
// for the stream and, on PipeWire, the node latency, from `pactl list
// sink-inputs`. --monitor-frames= sets the fragments the event-to-sink
// recorder asks, in frames at 44.1 kHz: by default 1024 (23.2 ms), which
// leaves PipeWire's graph at its default cycle of 1024 frames at 48 kHz, as
// on a desktop; PipeWire runs the whole graph at its shortest node latency,
// so a recorder of 64-frame fragments, which times an onset finer, would
// put the program's stream on a 256-frame cycle that no desktop runs.
// --monitor-cycle-ms= is what a sink's monitor adds to every time it
// records: on PipeWire, whose monitor hands on what the sink took a graph
// cycle later, that cycle, taken off every figure of a time to the sink so
// that each is given at the sink's own clock; PulseAudio's adds nothing.)
// bench/run_audio_bench.sh starts a PulseAudio server and PipeWire's pulse
// server of its own and runs this against each.
//
// First renders a minute of audio offline with 22 sounds playing at once (a
// kit and a voice, restarted every half second so none falls silent) and
// prints the CPU time it took as a fraction of the audio's duration: the
// share of one core the audio thread needs. Then it names the pulse server
// (whatever PULSE_SERVER names) and prints its own cost with no client.
//
// Then, for the output the program opens (its PipeWire output where a
// PipeWire server answers on its own socket, else its libpulse output), as
// the program drives it (the output's clock, its placement lead, which may
// change while it plays):
//   - event to sink: a rim shot played at a known moment, its onset found
//     in a recording of the default sink's monitor, timed by the recording
//     stream's own latency; the median and worst of 20 plays 400 ms apart,
//     the median of 5 that each follow 6.5 s of quiet, and of 3 that each
//     follow 10 s;
//   - the first bar after 2, 12 and 75 s of quiet, as a desktop meets it:
//     nothing else holds the sink at a low latency, its only other client a
//     recorder asking for 2 s fragments (connected and flowing before the
//     quiet begins). A bar of 16 steps 150 ms apart, each a click, fired as
//     the program's sequencer fires its steps (timer events on the platform
//     clock, each due a period after the last, each click placed with its
//     event's due time), follows a bar the same and the quiet. From the
//     recording: click to sound (the first step's event to its onset at
//     the sink, on the system clock; beside it, as "steady", the same for
//     the last step of the bar before), how many of the 16 clicks were heard, how many
//     were lost, doubled onto another's frame or heard as a flam (two
//     onsets nearest one step of the grid), and each onset's offset from
//     the grid set by the first. The offsets come from positions in the
//     recording and are exact; the times on the system clock come from the
//     server's timing reports, good to a few milliseconds on PulseAudio
//     and rougher on PipeWire, whose time line shifts by tens of
//     milliseconds when a stream starts or stops;
//   - stopped (75 s after the last sound, for 10 s): the whole process's
//     CPU, and the server's CPU and wake-ups;
//   - playing ten sounds every 150 ms, as the sequencer at tempo 150 with
//     every step lit, over a quiet tone that never stops: the same figures
//     for 10 s (nothing else recording the sink), then for 60 s (by
//     default) the drop-outs heard at the sink (runs of silence of 2 ms or
//     more) and those the output counted, each kind apart (underruns: its
//     stream ran empty; the server's own: its graph or sink late while the
//     stream held data), beside a plain client at the same time: a long
//     sine played by `paplay` into a second null sink of the same server,
//     its drop-outs heard at that sink's monitor;
//   - the same play with twice as many busy workers as cores (stress-ng),
//     twice as long: the drop-outs in the first and the second half, and
//     the lead at the end (an output that adapts has grown its buffer by
//     the second half).
// Every figure is printed with the machine's load. Needs a pulse server
// whose default sink has a monitor and that can load a null sink (tools/
// test.sh's servers will do), pactl and paplay, and stress-ng for the busy
// figures.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/children.h"
#include "bench/cpu_time.h"
#include "bench/first_bar.h"
#include "bench/pw_sink_monitor.h"
#include "bench/server_cost.h"
#include "bench/sink_monitor.h"
#include "bench/sink_recording.h"
#include "platform/audio/buffer_ladder.h"
#include "platform/audio/decoder.h"
#include "platform/audio/output.h"
#include "platform/core/steady_clock.h"

namespace {

using plat::kNanosPerMs;
using plat::Nanos;
constexpr Nanos kNanosPerSecond = 1000 * kNanosPerMs;

// The kit used throughout: the TR808 (ids 189 to 198).
std::vector<int> kitIds() { return {189, 190, 191, 192, 193, 194, 195, 196, 197, 198}; }

// The sequencer's step at tempo 150, and the bar of the first-bar measure.
constexpr Nanos kStepNs = 150 * kNanosPerMs;
constexpr int kBarSteps = 16;

// The click of the first bars: 5 ms of 1 kHz, at full height from its
// first sample, so that its onset is that sample at any threshold below it.
constexpr float kClickHeight = 0.8f, kClickGain = 0.5f;
constexpr float kClickPeak = kClickHeight * kClickGain * plat::audio::Mixer::kBusGain;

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

// The sounds the bench makes for itself, mono at the store's rate, in the
// temporary folder; each is removed when the bench ends.
class MadeSound {
 public:
  MadeSound(const std::string& name, double seconds, const std::function<float(double)>& at)
      : path_(std::filesystem::temp_directory_path() /
              ("audio_bench_" + name + "_" + std::to_string(getpid()) + ".wav")) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(plat::audio::kStoreRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", path_.c_str());
      std::exit(1);
    }
    std::vector<float> samples(static_cast<std::size_t>(seconds * plat::audio::kStoreRate));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = at(static_cast<double>(i) / plat::audio::kStoreRate);
    sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
  }
  ~MadeSound() { std::filesystem::remove(path_); }
  MadeSound(const MadeSound&) = delete;
  MadeSound& operator=(const MadeSound&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

float sine(double hz, double t) { return static_cast<float>(std::sin(2 * std::numbers::pi * hz * t)); }

// The click: 5 ms of 1 kHz starting at its crest, the last millisecond
// fading out.
float click(double t) {
  if (t >= 0.005) return 0;
  const double fade = std::min(1.0, (0.005 - t) / 0.001);
  return static_cast<float>(kClickHeight * fade * std::cos(2 * std::numbers::pi * 1000 * t));
}

// Twice as many busy workers as cores until stopped (or, at the latest,
// after `seconds`).
class BusyWorkers {
 public:
  explicit BusyWorkers(double seconds)
      : workers_(std::to_string(2 * std::thread::hardware_concurrency())),
        child_({"stress-ng", "--cpu", workers_, "--timeout", std::to_string(static_cast<int>(seconds) + 30) + "s",
                "--quiet"}) {}
  bool running() const { return child_.running(); }
  std::string description() const { return workers_ + " busy workers"; }

 private:
  std::string workers_;
  bench::Child child_;
};

// What pactl says of the server: its name and version.
std::string serverName() {
  std::istringstream info(bench::commandOutput("pactl info"));
  std::string name, version;
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("Server Name: ", 0) == 0) name = line.substr(13);
    if (line.rfind("Server Version: ", 0) == 0) version = line.substr(16);
  }
  return name.empty() ? "unknown (pactl info said nothing)" : name + ", version " + version;
}

// A second null sink on the same server, for a plain client's tone beside
// the program's sound: its monitor hears that client alone. Unloaded at
// the end.
class ToneSink {
 public:
  static constexpr const char* kName = "audio_bench_tone";
  ToneSink() {
    const std::string index =
        bench::commandOutput(std::string("pactl load-module module-null-sink sink_name=") + kName);
    char* end = nullptr;
    const long module = std::strtol(index.c_str(), &end, 10);
    if (end != index.c_str()) module_ = module;
  }
  ~ToneSink() {
    if (module_ >= 0) bench::commandOutput("pactl unload-module " + std::to_string(module_));
  }
  ToneSink(const ToneSink&) = delete;
  ToneSink& operator=(const ToneSink&) = delete;
  bool loaded() const { return module_ >= 0; }
  std::string monitor() const { return std::string(kName) + ".monitor"; }

 private:
  long module_ = -1;
};

// What the whole run shares.
struct Bench {
  std::filesystem::path store;
  double playingSeconds = 60;
  std::vector<double> restsSeconds = {2, 12, 75};
  const plat::SteadyClock& system;
  bench::ServerCost& server;
  const MadeSound& bed;
  const MadeSound& click;
  int monitorFrames = 1024;
  bool rungs = false;
  // What the sink's monitor adds to each time recorded (ms).
  double monitorCycleMs = 0;
  // The times to the sink heard through PipeWire's own monitor stream.
  bool pipewireMonitor = false;
};

struct Playing {
  double seconds = 0;
  double cpu = 0, serverCpu = 0, serverWakeups = 0;
  int sinkDropouts = -1, underruns = 0, serverDropouts = 0, toneDropouts = -1;
  double leadMs = 0;
  std::string load;
};

struct FirstBar {
  double restSeconds = 0;
  std::optional<double> steadyMs, clickToSoundMs;
  bench::Bar bar;
  std::string load;
};

struct Figures {
  std::string name, description;
  double leadMs = 0, medianMs = 0, worstMs = 0;
  int found = 0;
  double restedMedianMs = 0, longRestMedianMs = 0;
  int restedFound = 0, longRestFound = 0;
  std::string restLoad;
  std::vector<FirstBar> firstBars;
  bool played = false;  // the figures below were measured
  double cpuStopped = 0, serverCpuStopped = 0, serverWakeupsStopped = 0;
  std::string stoppedLoad;
  Playing playing, quiet;
  Playing busy[2];
  std::string busyWorkers;
  struct Rung {
    double bufferMs, leadMs, medianMs, worstMs;
    int found, underruns;
    std::string stream, granted;
  };
  std::vector<Rung> rungs;
};

// Sleeps until a moment of the system clock.
void sleepUntil(const plat::ClockSource& clock, Nanos at) {
  const Nanos wait = at - clock.now();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
}

// Steps as the program's sequencer fires them: timer events on the
// platform clock (which may stand still while a stream starts), each due a
// period after the one before, seen by an event loop that looks every
// millisecond. `step(due)` plays with the event's due time, and says
// whether another step follows.
template <typename Step>
void runSteps(const plat::ClockSource& clock, Step step) {
  for (Nanos due = clock.now();; due += kStepNs) {
    while (clock.now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!step(due)) return;
  }
}

// What the server made of the program's stream, as `pactl list sink-inputs`
// shows it: PulseAudio's buffer and sink latency, PipeWire's node latency
// (pipewire-pulse leaves the two latencies at 0).
std::string grantedToStream() {
  std::istringstream list(bench::commandOutput("pactl list sink-inputs"));
  std::string block, found;
  const auto take = [&] {
    if (block.find("Kelbrint QV-418") != std::string::npos) found = block;
    block.clear();
  };
  for (std::string line; std::getline(list, line);) {
    if (line.rfind("Sink Input #", 0) == 0) take();
    block += line + "\n";
  }
  take();
  if (found.empty()) return "no stream found";
  std::string said;
  std::istringstream lines(found);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.rfind("Buffer Latency:", 0) == 0 || line.rfind("Sink Latency:", 0) == 0 ||
        line.rfind("node.latency =", 0) == 0)
      said += (said.empty() ? "" : ", ") + line;
  }
  return said;
}

// What the output's events told so far: the switch tallies those of the
// output in use; an output opened alone has its events taken here (one at a
// time in a run of the bench).
plat::audio::EventTally told(plat::audio::AudioSystem& audio) {
  static plat::audio::EventTally alone;
  plat::audio::OutputEvents* events = audio.output->events();
  if (!events) return audio.output->tally();
  plat::audio::OutputEvent e;
  while (events->take(e)) alone.count(e);
  return alone;
}

double leadMs(const plat::audio::AudioSystem& audio) {
  return static_cast<double>(audio.engine->leadNs()) / kNanosPerMs;
}

// A plain client beside the program: `paplay` playing a tone into the
// second sink.
struct Beside {
  const ToneSink& sink;
  const MadeSound& tone;
};

// Plays the pattern over the bed tone for `seconds` and fills in what it
// cost and what was lost; with `listen`, the sink's monitor counts the
// drop-outs (and costs the server its own share), and the plain client
// plays meanwhile, its drop-outs counted at its own sink.
void play(plat::audio::AudioSystem& audio, const Bench& b, const std::vector<int>& kit, int bed, double seconds,
          const Beside* listen, Playing& p) {
  std::optional<bench::SinkMonitor> monitor, toneMonitor;
  std::optional<bench::Child> paplay;
  if (listen && listen->sink.loaded()) {
    toneMonitor.emplace(b.system, 0.02f, 4410, listen->sink.monitor().c_str());
    paplay.emplace(std::vector<std::string>{"paplay", std::string("--device=") + ToneSink::kName, listen->tone.path()});
    // Counted from when it sounds.
    const Nanos giveUp = b.system.now() + 5 * kNanosPerSecond;
    while (!toneMonitor->heard() && b.system.now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!toneMonitor->heard()) {
      std::fprintf(stderr, "paplay's tone did not sound: no figures for it\n");
      toneMonitor.reset();
    }
  }
  if (listen) monitor.emplace(b.system, 1.0f, 4410);
  const Nanos begin = audio.clock->now();
  const Nanos counted = begin + 500 * kNanosPerMs;  // the bed sounds by then
  const Nanos end = counted + static_cast<Nanos>(seconds * 1e9);
  Nanos nextBed = begin, countedSystem = 0;
  bool counting = false;
  int underrunsBefore = 0, serverDropoutsBefore = 0;
  double cpu0 = 0;
  runSteps(*audio.clock, [&](Nanos due) {
    if (due >= end) return false;
    if (!counting && due >= counted) {
      counting = true;
      countedSystem = b.system.now();
      for (auto* m : {&monitor, &toneMonitor})
        if (*m) (*m)->countDropouts(true);
      underrunsBefore = told(audio).underruns;
      serverDropoutsBefore = told(audio).serverDropouts + told(audio).graphHoles;
      cpu0 = bench::processCpuSeconds();
      b.server.start();
    }
    if (due >= nextBed) {
      audio.engine->play(bed, due, 0.5f, 0.5f);
      nextBed += kNanosPerSecond;
    }
    for (int slot : kit) audio.engine->play(slot, due, 0.3f, 0.3f);
    return true;
  });
  for (auto* m : {&monitor, &toneMonitor})
    if (*m) (*m)->countDropouts(false);
  const double wall = static_cast<double>(b.system.now() - countedSystem) * 1e-9;
  p.seconds = seconds;
  p.cpu = 100 * (bench::processCpuSeconds() - cpu0) / wall;
  b.server.share(wall, p.serverCpu, p.serverWakeups);
  p.underruns = told(audio).underruns - underrunsBefore;
  p.serverDropouts = told(audio).serverDropouts + told(audio).graphHoles - serverDropoutsBefore;
  if (monitor) p.sinkDropouts = monitor->dropouts();
  if (toneMonitor) p.toneDropouts = toneMonitor->dropouts();
  p.leadMs = leadMs(audio);
  p.load = bench::loadAverage();
  // Let the bed and the last sounds end before the next measure.
  std::this_thread::sleep_for(std::chrono::seconds(2));
}

// A bar, `restSeconds` of quiet, then the first bar after it, the sink
// recorded as a desktop's recorder records it. `lastSound` is set to the
// end.
FirstBar firstBar(plat::audio::AudioSystem& audio, const Bench& b, const std::vector<int>& clicks, double restSeconds,
                  Nanos& lastSound) {
  FirstBar f{restSeconds};
  bench::SinkRecording recording(b.system, 2.0);
  if (!recording.settle()) {
    std::fprintf(stderr, "the recording of the sink stopped\n");
    return f;
  }
  // Steps on the clicks in turn: steps that come late add up. The system
  // time of the first and the last step's event.
  auto steps = [&](int count, Nanos& firstClick, Nanos& lastClick) {
    int n = 0;
    runSteps(*audio.clock, [&](Nanos due) {
      lastClick = b.system.now();
      if (n == 0) firstClick = lastClick;
      audio.engine->play(clicks[static_cast<std::size_t>(n) % clicks.size()], due, kClickGain, kClickGain);
      return ++n < count;
    });
  };
  Nanos firstBefore = 0, lastBefore = 0, click = 0;
  steps(kBarSteps, firstBefore, lastBefore);
  sleepUntil(b.system, lastBefore + static_cast<Nanos>(restSeconds * 1e9));
  steps(kBarSteps, click, lastSound);
  // Even a bar that starts two seconds late has been heard by then.
  recording.waitUntilRecorded(lastSound + 3 * kNanosPerSecond);
  const std::vector<float>& samples = recording.stop();

  constexpr double kRate = bench::SinkRecording::kRate;
  const auto onsetsFrom = [&](Nanos from, Nanos to) {
    return bench::findOnsets(samples, recording.frameNear(from), recording.frameNear(to), kClickPeak / 4,
                             static_cast<int>(0.02 * kRate), static_cast<int>(0.003 * kRate));
  };
  const auto msSince = [&](const bench::Onset& o, Nanos event) {
    return static_cast<double>(recording.timeOf(o.frame) - event) / kNanosPerMs - b.monitorCycleMs;
  };
  // One click's height, as the server mixes the stream down to the
  // recording: the lowest of the bar's before the quiet.
  float clickPeak = kClickPeak;
  if (const auto before = onsetsFrom(firstBefore - kNanosPerSecond, lastBefore + kNanosPerSecond); !before.empty()) {
    f.steadyMs = msSince(before.back(), lastBefore);
    clickPeak = std::min_element(before.begin(), before.end(), [](auto& x, auto& y) { return x.peak < y.peak; })->peak;
  }
  const auto bar = onsetsFrom(click - 100 * kNanosPerMs, lastSound + 3 * kNanosPerSecond);
  if (!bar.empty()) f.clickToSoundMs = msSince(bar.front(), click);
  f.bar = bench::barAgainstGrid(bar, clickPeak, kBarSteps, kStepNs * kRate * 1e-9, kRate);
  f.load = bench::loadAverage();
  return f;
}

bool measure(Figures& f, plat::audio::AudioSystem audio, const Bench& b) {
  std::vector<int> slots;
  for (int id : kitIds()) slots.push_back(audio.engine->loadSound(b.store / "sound" / (std::to_string(id) + ".wav")));
  const int bed = audio.engine->loadSound(b.bed.path());
  // Four slots of the click, taken in turn: clicks of steps begun together
  // add up rather than restart one another.
  std::vector<int> clicks;
  for (int i = 0; i < 4; ++i) clicks.push_back(audio.engine->loadSound(b.click.path()));
  if (std::count(slots.begin(), slots.end(), -1) || bed < 0 || std::count(clicks.begin(), clicks.end(), -1)) {
    std::fprintf(stderr, "cannot load the kit from %s\n", b.store.c_str());
    std::exit(1);
  }
  f.description = audio.output->description();
  f.leadMs = leadMs(audio);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Nanos lastSound = 0;

  // Event to sink. The rim shot's own first samples are quiet: where it crosses
  // the threshold is subtracted, so what remains is the output's share.
  const int rim = slots[5];
  constexpr float kGain = 0.7071f, kThreshold = 0.02f;
  const auto samples = plat::audio::decodeSoundFile(b.store / "sound" / "194.wav", plat::audio::kStoreRate).samples;
  std::size_t rise = 0;
  while (rise < samples.size() && std::fabs(samples[rise] * kGain * plat::audio::Mixer::kBusGain) < kThreshold) ++rise;
  const Nanos riseNs = static_cast<Nanos>(static_cast<double>(rise) * 1e9 / plat::audio::kStoreRate);
  // Plays `apart` from each other (an output that rests while all is quiet
  // wakes for each one after a long wait).
  auto latencies = [&](int plays, Nanos apart) {
    std::vector<Nanos> events;
    const auto playAll = [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int i = 0; i < plays; ++i) {
        // A rim shot, 60 ms long. The event happens now, as a handler that
        // runs on time would see it.
        const Nanos at = b.system.now();
        audio.engine->play(rim, audio.clock->now(), kGain, kGain);
        events.push_back(at);
        lastSound = at;
        sleepUntil(b.system, at + apart);
      }
    };
    // Through PipeWire's own monitor stream each onset is timed by the
    // graph, the monitor's cycle taken off exactly; through a pulse
    // server by its reports, less what the monitor adds there.
    std::vector<Nanos> onsets;
    double lessMs = 0;
    if (b.pipewireMonitor) {
      bench::PwSinkMonitor monitor(b.system, kThreshold, std::getenv("QV_BENCH_PIPEWIRE_SOCKET"));
      playAll();
      onsets = monitor.onsets();
    } else {
      bench::SinkMonitor monitor(b.system, kThreshold, b.monitorFrames);
      playAll();
      onsets = monitor.onsets();
      lessMs = b.monitorCycleMs;
    }
    std::vector<double> found;
    for (Nanos e : events) {
      auto it = std::lower_bound(onsets.begin(), onsets.end(), e);
      if (it != onsets.end() && *it - e < 200 * kNanosPerMs)
        found.push_back(static_cast<double>(*it - e - riseNs) / kNanosPerMs - lessMs);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  if (b.rungs) {
    for (double rung : plat::audio::BufferLadder::kRungsMs) {
      audio.output->setBufferMs(rung);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      audio.engine->setLead(audio.output->placementLead());
      const int underrunsBefore = told(audio).underruns;
      const auto at = latencies(20, 400 * kNanosPerMs);
      f.rungs.push_back({rung, leadMs(audio), at.empty() ? 0 : at[at.size() / 2], at.empty() ? 0 : at.back(),
                         static_cast<int>(at.size()), told(audio).underruns - underrunsBefore,
                         audio.output->description(), grantedToStream()});
    }
    return true;
  }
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

  for (double rest : b.restsSeconds) f.firstBars.push_back(firstBar(audio, b, clicks, rest, lastSound));

  if (b.playingSeconds <= 0) return true;
  f.played = true;

  // Stopped: the output runs, nothing has played for 75 s (an output that
  // rests has given its stream up by then).
  constexpr double kStoppedSeconds = 10;
  sleepUntil(b.system, lastSound + 75 * kNanosPerSecond);
  double cpu0 = bench::processCpuSeconds();
  b.server.start();
  Nanos t0 = b.system.now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kStoppedSeconds));
  const double wall = static_cast<double>(b.system.now() - t0) * 1e-9;
  f.cpuStopped = 100 * (bench::processCpuSeconds() - cpu0) / wall;
  b.server.share(wall, f.serverCpuStopped, f.serverWakeupsStopped);
  f.stoppedLoad = bench::loadAverage();

  play(audio, b, slots, bed, 10, nullptr, f.playing);
  // The tone outlasts a measure, and the wait for it to sound.
  const MadeSound tone("tone", b.playingSeconds + 15, [](double t) { return 0.2f * sine(330, t); });
  const ToneSink toneSink;
  if (!toneSink.loaded()) std::fprintf(stderr, "cannot load a second null sink: no figures for a paplay tone\n");
  const Beside beside{toneSink, tone};
  play(audio, b, slots, bed, b.playingSeconds, &beside, f.quiet);
  BusyWorkers busy(4 * b.playingSeconds);
  if (!busy.running()) {
    std::fprintf(stderr, "no stress-ng: no figures with busy workers\n");
    return true;
  }
  f.busyWorkers = busy.description();
  play(audio, b, slots, bed, b.playingSeconds, &beside, f.busy[0]);
  play(audio, b, slots, bed, b.playingSeconds, &beside, f.busy[1]);
  return true;
}

// One output alone, with no switch and no ladder over it: a buffer set is
// the buffer played. `pulse`: the program's libpulse output, else RtAudio's
// own simple pulse client.
plat::audio::AudioSystem openAlone(const plat::ClockSource& system, bool pulse) {
  plat::audio::AudioSystem audio;
  audio.engine = std::make_unique<plat::audio::MixerEngine>(plat::audio::kStoreRate);
  std::string why;
  audio.output = pulse ? plat::audio::openPulse(audio.engine->mixer(), system, why)
                       : plat::audio::openRtAudio("pulse", audio.engine->mixer(), system, why);
  if (!audio.output) {
    std::fprintf(stderr, "%s: %s\n", pulse ? "libpulse" : "RtAudio", why.c_str());
    return {};
  }
  audio.output->start();
  audio.engine->setLead(audio.output->placementLead());
  audio.clock = std::make_unique<plat::audio::AudioClock>(audio.engine->mixer().streamClock(), system);
  return audio;
}

std::string ms(const std::optional<double>& v) {
  char s[32];
  if (v) std::snprintf(s, sizeof s, "%8.1f ms", *v);
  else std::snprintf(s, sizeof s, "%11s", "none");
  return s;
}

void printFirstBars(const std::vector<Figures>& all) {
  std::printf("\n%-10s %6s %11s %15s %6s %5s %8s %6s %8s\n", "first bar", "quiet", "steady", "click to sound", "heard",
              "lost", "doubled", "flams", "worst");
  for (const Figures& f : all)
    for (const FirstBar& bar : f.firstBars) {
      const bench::Bar& r = bar.bar;
      std::printf("%-10s %4.0f s %s %s    %2d/%d %5d %8d %6d %5.1f ms  [load %s]\n", f.name.c_str(), bar.restSeconds,
                  ms(bar.steadyMs).c_str(), ms(bar.clickToSoundMs).c_str(), r.heard, r.steps, r.lost(), r.doubled,
                  r.flams, r.worstMs, bar.load.c_str());
      std::printf("%-18s offsets (ms):", "");
      for (std::size_t i = 0; i < r.offsetsMs.size(); ++i)
        std::printf(" %.1f%s", r.offsetsMs[i], r.clicks[i] > 1 ? ("x" + std::to_string(r.clicks[i])).c_str() : "");
      std::printf("\n");
    }
  std::printf(
      "(first bar: 16 clicks 150 ms apart after a bar the same and the quiet, the sink recorded with 2 s fragments; "
      "steady: click to sound of the last step before the quiet; doubled: clicks heard on another's frame (xN in "
      "the offsets); flams: onsets nearest a step of the grid already taken; offsets: each onset's from the grid "
      "the first one sets)\n");
}

void printPlaying(const char* what, const Playing& p) {
  if (p.sinkDropouts < 0) {
    std::printf("  %-34s CPU %5.2f %%, server %5.2f %% and %5.0f wake-ups/s  [load %s]\n", what, p.cpu, p.serverCpu,
                p.serverWakeups, p.load.c_str());
    return;
  }
  const std::string tone = p.toneDropouts < 0 ? "-" : std::to_string(p.toneDropouts);
  std::printf(
      "  %-34s drop-outs in %.0f s: %3d at the sink; the output's %3d underruns, %3d server's; paplay's %3s; "
      "lead %.1f ms  [load %s]\n",
      what, p.seconds, p.sinkDropouts, p.underruns, p.serverDropouts, tone.c_str(), p.leadMs, p.load.c_str());
}

// The output opened on a machine already busy (twice as many busy workers
// as cores), its buffer at its smallest: how many drop-outs are heard until
// it has grown enough, minute by minute.
void busyFromTheStart(const Bench& b, int minutes) {
  BusyWorkers busy(60.0 * minutes + 10);
  if (!busy.running()) {
    std::fprintf(stderr, "no stress-ng: no figures with busy workers\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  plat::audio::AudioSystem audio = plat::audio::openAudio(b.system);
  plat::audio::awaitFirstTry(audio);
  std::vector<int> slots;
  for (int id : kitIds()) slots.push_back(audio.engine->loadSound(b.store / "sound" / (std::to_string(id) + ".wav")));
  const int bed = audio.engine->loadSound(b.bed.path());
  if (std::count(slots.begin(), slots.end(), -1) || bed < 0) {
    std::fprintf(stderr, "cannot load the kit from %s\n", b.store.c_str());
    std::exit(1);
  }
  const MadeSound tone("tone", 75, [](double t) { return 0.2f * sine(330, t); });
  const ToneSink toneSink;
  const Beside beside{toneSink, tone};
  std::vector<Playing> each(static_cast<std::size_t>(minutes));
  for (Playing& p : each) play(audio, b, slots, bed, 60, &beside, p);
  std::printf("\nlibpulse, opened with %s already running:\n", busy.description().c_str());
  for (std::size_t i = 0; i < each.size(); ++i) printPlaying(("minute " + std::to_string(i + 1)).c_str(), each[i]);
  std::fflush(stdout);
}

void printCosts(const std::vector<Figures>& all) {
  if (std::none_of(all.begin(), all.end(), [](const Figures& f) { return f.played; })) return;
  for (const Figures& f : all) {
    if (!f.played) continue;
    std::printf("\n%s:\n", f.name.c_str());
    std::printf("  %-34s CPU %5.2f %%, server %5.2f %% and %5.0f wake-ups/s  [load %s]\n",
                "stopped, 75 s after the last sound", f.cpuStopped, f.serverCpuStopped, f.serverWakeupsStopped,
                f.stoppedLoad.c_str());
    printPlaying("playing", f.playing);
    printPlaying("playing, quiet machine", f.quiet);
    if (!f.busyWorkers.empty()) {
      printPlaying(("playing, " + f.busyWorkers + ", 1st").c_str(), f.busy[0]);
      printPlaying(("playing, " + f.busyWorkers + ", 2nd").c_str(), f.busy[1]);
    }
  }
  std::printf(
      "(CPU: the whole process, in %% of one core; server: the pulse server's processes; wake-ups: their threads' "
      "context switches; drop-outs: runs of 2 ms or more of silence at the sink; underruns: the output's stream ran "
      "empty; server's: the server's graph or sink late while the stream held data; paplay: a plain client's sine "
      "on a second null sink of the same server, its drop-outs at that sink)\n");
}

// "2,12,75": seconds; empty, none.
std::vector<double> secondsList(const std::string& list) {
  std::vector<double> seconds;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) seconds.push_back(std::atof(item.c_str()));
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  static plat::SteadyClock system;
  bench::ServerCost server(bench::soundServerPids());
  const MadeSound bed("bed", 1.5, [](double t) { return 0.2f * sine(220, t); });
  const MadeSound clickSound("click", 0.01, click);
  std::vector<std::string> positional;
  bool rtaudio = false;
  int busyMinutes = 0;
  bool rungs = false;
  int monitorFrames = 1024;
  double monitorCycleMs = 0;
  bool pipewireMonitor = false;
  std::optional<std::string> rests;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rtaudio") rtaudio = true;
    else if (arg.rfind("--rests=", 0) == 0) rests = arg.substr(8);
    else if (arg.rfind("--busy-start=", 0) == 0) busyMinutes = std::atoi(arg.substr(13).c_str());
    else if (arg == "--rungs") rungs = true;
    else if (arg.rfind("--monitor-frames=", 0) == 0) monitorFrames = std::atoi(arg.substr(17).c_str());
    else if (arg.rfind("--monitor-cycle-ms=", 0) == 0) monitorCycleMs = std::atof(arg.substr(19).c_str());
    else if (arg == "--monitor=pipewire") pipewireMonitor = true;
    else positional.push_back(arg);
  }
  const double playingSeconds = positional.size() > 1 ? std::atof(positional[1].c_str()) : 60;
  Bench b{positional.empty() ? "build/resources" : positional[0],
          playingSeconds,
          rests ? secondsList(*rests) : std::vector<double>{2, 12, 75},
          system,
          server,
          bed,
          clickSound,
          monitorFrames,
          rungs,
          monitorCycleMs,
          pipewireMonitor};

  std::printf("load %s\n", bench::loadAverage().c_str());
  mixerCost(b.store);
  std::printf("server: %s\n", serverName().c_str());
  if (!server.found()) std::fprintf(stderr, "no pulse server found to measure\n");
  double idleCpu = 0, idleWakeups = 0;
  server.start();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  server.share(10, idleCpu, idleWakeups);
  std::printf("server (%s) with no client: %.2f %% of one core, %.0f wake-ups/s  [load %s]\n", server.names().c_str(),
              idleCpu, idleWakeups, bench::loadAverage().c_str());
  std::fflush(stdout);
  if (busyMinutes > 0) {
    busyFromTheStart(b, busyMinutes);
    return 0;
  }

  std::vector<Figures> all;
  {
    // The rungs want each buffer held as set, which the program's ladder
    // would move.
    plat::audio::AudioSystem audio = rungs ? openAlone(system, true) : plat::audio::openAudio(system);
    if (!audio.output) return 1;
    plat::audio::awaitFirstTry(audio);
    const std::string found = audio.output->description();
    Figures program{found.rfind("PipeWire", 0) == 0 ? "PipeWire" : "libpulse"};
    if (found.find("Pulse") == std::string::npos && found.rfind("PipeWire", 0) != 0)
      std::fprintf(stderr, "the program found no sound server (%s)\n", found.c_str());
    else if (measure(program, std::move(audio), b)) all.push_back(program);
  }
  if (rtaudio)
    if (plat::audio::AudioSystem audio = openAlone(system, false); audio.output) {
      Figures rt{"RtAudio"};
      if (measure(rt, std::move(audio), b)) all.push_back(rt);
    }

  if (rungs) {
    std::printf("\n%-8s %-34s %8s %24s %9s  %s\n", "buffer", "stream", "lead", "event to sink (med/max)", "underruns",
                "what the server made of it");
    for (const Figures& f : all)
      for (const auto& r : f.rungs)
        std::printf("%5.0f ms %-34s %5.1f ms %9.1f / %5.1f ms (%2d) %9d  %s\n", r.bufferMs, r.stream.c_str(), r.leadMs,
                    r.medianMs, r.worstMs, r.found, r.underruns, r.granted.c_str());
    std::printf("(event to sink recorded in fragments of %d frames at 44.1 kHz; load %s)\n", monitorFrames,
                bench::loadAverage().c_str());
    return 0;
  }
  std::printf("\n%-10s %-34s %8s %24s %16s %16s\n", "output", "stream", "lead", "event to sink (med/max)",
              "after 6.5 s", "after 10 s");
  for (const Figures& f : all)
    std::printf("%-10s %-34s %5.1f ms %9.1f / %5.1f ms (%2d) %8.1f ms (%d) %8.1f ms (%d)  [load %s]\n", f.name.c_str(),
                f.description.c_str(), f.leadMs, f.medianMs, f.worstMs, f.found, f.restedMedianMs, f.restedFound,
                f.longRestMedianMs, f.longRestFound, f.restLoad.c_str());
  const std::string through =
      b.pipewireMonitor ? std::string(
                              "through PipeWire's own monitor stream, timed by the graph, the monitor's cycle "
                              "taken off")
                        : "recorded in fragments of " + std::to_string(monitorFrames) + " frames at 44.1 kHz" +
                              (b.monitorCycleMs > 0 ? ", less the monitor's cycle" : "");
  std::printf(
      "(event to sink: the onset in the sink's monitor, %s, less the sound's own rise; in brackets, how many of 20, "
      "5 and 3 plays were found)\n",
      through.c_str());
  if (!b.restsSeconds.empty()) printFirstBars(all);
  printCosts(all);
  return 0;
}

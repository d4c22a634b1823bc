// What a pattern store does to the beat, on the real Qt event loop.
//
//   QT_QPA_PLATFORM=offscreen build/bench/store_bench [steps] [latency-ms] [resource-dir] [rounds]
//
// Starts the program as usual with every step of every row lit and plays
// `steps` steps (400 by default) at tempo 150 in each of two cases: once
// undisturbed, once with a store of the grid into a pattern slot every
// 450 ms. The cases take turns in `rounds` runs each (4 by default, the
// first case alternating), so a change in the machine's load falls on both
// alike; the load average is printed before and after. The pattern
// files lie in a new folder on the disk of the working folder, so a store
// meets the disk's real sync. The output latency is small (5 ms by default),
// as a low-latency sound server gives it, so a loop held up longer than
// that makes a step late. The audio thread is a silent output in real time;
// the frames at which the mixer started each bass drum are compared with
// the grid. Prints, for each run, the onset error (p99 and max, in ms), how
// many onsets moved by more than 1 ms and, for the stores, how long each
// held the event loop (p50, p99, max, in ms).
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench/cpu_time.h"
#include "bench/pattern_run.h"
#include "mainwindow/find.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "patterns/patterns.h"
#include "platform/audio/output.h"
#include "platform/core/platform.h"
#include "platform/core/steady_clock.h"
#include "platform/qt/qt_loop.h"
#include "platform/qt/qt_view.h"
#include "sound/sound_items.h"

namespace {

constexpr int kTempo = 150;

struct Result {
  std::vector<double> onsetErrorsMs;
  std::vector<double> storeMs;

  void add(const Result& more) {
    onsetErrorsMs.insert(onsetErrorsMs.end(), more.onsetErrorsMs.begin(), more.onsetErrorsMs.end());
    storeMs.insert(storeMs.end(), more.storeMs.begin(), more.storeMs.end());
  }
};

Result measure(plat::qt::QtLoop& loop, plat::audio::MixerEngine& engine, int steps, bool storing) {
  plat::Window& w = mainwindow::find();
  const int kickSlot = sound::soundItem(sound::Item::BASS)->slot();
  Result r;

  QTimer::singleShot(
      100, [&] { plat::qt::deliver("runpattern_Action", [&] { w.control<plat::PushButton>("runpattern").click(); }); });
  QTimer store;
  store.setTimerType(Qt::PreciseTimer);
  QObject::connect(&store, &QTimer::timeout, [&] {
    const auto before = std::chrono::steady_clock::now();
    plat::qt::deliver("Save", [&] { patterns::Save(w, 1 + static_cast<int>(r.storeMs.size() % 9)); });
    r.storeMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
  });
  if (storing) store.start(450);

  const std::vector<plat::audio::MixEvent> onsets = bench::runUntilStarts(loop, engine, w, kickSlot, steps);
  store.stop();

  // The grid is whole steps from the onsets' median offset: a first step
  // late for loading its sounds does not shift the rest.
  const double rate = engine.mixer().sampleRate();
  const double stepFrames = kTempo * rate / 1000.0;
  const std::size_t n = std::min<std::size_t>(onsets.size(), static_cast<std::size_t>(steps));
  std::vector<double> offsets;
  for (std::size_t k = 0; k < n; ++k)
    offsets.push_back(static_cast<double>(onsets[k].frame) - std::round(static_cast<double>(k) * stepFrames));
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  for (double o : offsets) r.onsetErrorsMs.push_back(std::abs(o - median) * 1000.0 / rate);
  w.control<plat::PushButton>("runpattern").setEnabled(true);
  return r;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
}

void report(const char* what, const Result& r) {
  const auto moved = std::count_if(r.onsetErrorsMs.begin(), r.onsetErrorsMs.end(), [](double e) { return e > 1.0; });
  std::printf("%-22s %zu steps, onset error p99 %.2f ms, max %.2f ms, %td moved by more than 1 ms", what,
              r.onsetErrorsMs.size(), quantile(r.onsetErrorsMs, 0.99), quantile(r.onsetErrorsMs, 1.0), moved);
  if (!r.storeMs.empty())
    std::printf("; %zu stores held the loop p50 %.2f ms, p99 %.2f ms, max %.2f ms", r.storeMs.size(),
                quantile(r.storeMs, 0.5), quantile(r.storeMs, 0.99), quantile(r.storeMs, 1.0));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 400;
  const double latencyMs = argc > 2 ? std::atof(argv[2]) : 5;
  const std::filesystem::path store = argc > 3 ? argv[3] : "build/resources";
  const int rounds = std::max(1, argc > 4 ? std::atoi(argv[4]) : 4);
  // A working folder of its own, on the disk of the current one.
  std::string work = (std::filesystem::current_path() / "store-bench-XXXXXX").string();
  if (!mkdtemp(work.data())) return 1;
  for (int bank = 1; bank <= 10; ++bank)
    std::filesystem::create_directories(std::filesystem::path(work) / "Pattern Files" / ("b" + std::to_string(bank)));

  {
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    plat::SteadyClock systemClock;
    plat::audio::MixerEngine engine(44100, static_cast<plat::Nanos>(latencyMs * plat::kNanosPerMs));
    plat::audio::SilentOutput output(engine.mixer(), systemClock, 44100, 128);
    plat::audio::AudioClock streamClock(engine.mixer().streamClock(), systemClock);
    plat::qt::QtLoop loop(streamClock);
    plat::Platform::Options options;
    options.loop = &loop;
    options.audio = &engine;
    options.resourceDir = store;
    options.workingDir = work;
    plat::Platform platform(options);
    plat::qt::QtView view(platform);
    platform.setWindowObserver(&view);
    app::StartUp();

    plat::Window& w = mainwindow::find();
    for (int row = 0; row < mainwindow::kRowCount; ++row)
      for (int step = 1; step <= mainwindow::kStepCount; ++step)
        w.control<plat::BevelButton>(mainwindow::stepButtonName(row, step)).setIcon(mainwindow::lighton());
    w.control<plat::Slider>("tempo").setValue(kTempo);

    std::printf("tempo %d, output latency %.1f ms, %d rounds, pattern files in %s\n", kTempo, latencyMs, rounds,
                work.c_str());
    std::printf("load average before: %s\n", bench::loadAverage().c_str());
    Result quiet, storing;
    const int perRound = std::max(1, steps / rounds);
    for (int round = 0; round < rounds; ++round) {
      const bool storesFirst = round % 2 == 1;
      for (const bool stores : {storesFirst, !storesFirst})
        (stores ? storing : quiet).add(measure(loop, engine, perRound, stores));
    }
    report("undisturbed:", quiet);
    report("a store every 450 ms:", storing);
    std::printf("load average after: %s\n", bench::loadAverage().c_str());
    platform.setWindowObserver(nullptr);
  }
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return 0;
}

// The sequencer's timing on the real Qt event loop.
//
//   QT_QPA_PLATFORM=offscreen build/bench/sequencer_bench [steps] [resource-dir]
//
// Starts the program as usual (main window, view, handlers) with every step
// of every row lit, plays `steps` steps (1000 by default) at the tempos 50,
// 150 and 300, and keeps the loop busy meanwhile: a 40 ms handler every
// second, and the view repainting the lights. The audio thread is a silent
// output rendering in real time, so the frames at which the mixer actually
// started each bass drum can be compared with the ideal grid. Prints the
// onset error (mean, 99th percentile, max, in samples), the drift over the
// run, and the CPU the program used (the busy handler's own 4 % left out),
// as a share of one core.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "app/startup.h"
#include "app/topwindow.h"
#include "platform/audio/output.h"
#include "platform/core/platform.h"
#include "platform/core/steady_clock.h"
#include "platform/qt/qt_loop.h"
#include "platform/qt/qt_view.h"
#include "sound/sound_items.h"

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Result {
  std::vector<double> errors;  // samples, actual minus ideal
  double driftSamples = 0;
  double cpuShare = 0;  // the busy handler's own work left out
};

Result measure(plat::qt::QtLoop& loop, plat::audio::MixerEngine& engine, int tempo,
               int steps) {
  plat::Window& w = app::topwindow();
  w.control<plat::Slider>("tempo").setValue(tempo);
  const int kickSlot = sound::soundItem(sound::Item::BASS)->slot();

  QTimer::singleShot(100, [&] {
    plat::qt::deliver("runpattern_Action", [&] { w.control<plat::PushButton>("runpattern").click(); });
  });
  // The busy handler: 40 ms of work every second.
  QTimer busy;
  busy.setTimerType(Qt::PreciseTimer);
  double busyCpu = 0;
  QObject::connect(&busy, &QTimer::timeout, [&busyCpu] {
    const double before = threadCpuSeconds();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    while (std::chrono::steady_clock::now() < until) {
    }
    busyCpu += threadCpuSeconds() - before;
  });
  busy.start(1000);

  Result r;
  std::vector<std::int64_t> onsets;
  const double cpuBefore = cpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    plat::audio::MixEvent e;
    while (engine.mixer().takeEvent(e))
      if (e.kind == plat::audio::MixEvent::Kind::Started && e.slot == kickSlot) onsets.push_back(e.frame);
    if (static_cast<int>(onsets.size()) >= steps) {
      plat::qt::deliver("stoppattern_Action", [&] { w.control<plat::PushButton>("stoppattern").click(); });
      loop.quit(0);
    }
  });
  poll.start(20);
  loop.run();
  busy.stop();
  poll.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  r.cpuShare = (cpuSeconds() - cpuBefore - busyCpu) / wall;

  // The grid is the first onset and whole steps after it: at 44.1 kHz a
  // step of 50, 150 or 300 ms is a whole number of frames.
  const double stepFrames = tempo * engine.mixer().sampleRate() / 1000.0;
  const std::size_t n = std::min<std::size_t>(onsets.size(), static_cast<std::size_t>(steps));
  for (std::size_t k = 0; k < n; ++k)
    r.errors.push_back(static_cast<double>(onsets[k] - onsets[0]) - std::round(static_cast<double>(k) * stepFrames));
  if (n >= 2) r.driftSamples = r.errors[n - 1];
  // Make ready for the next tempo.
  w.control<plat::PushButton>("runpattern").setEnabled(true);
  return r;
}

void report(int tempo, const Result& r) {
  std::vector<double> abs;
  for (double e : r.errors) abs.push_back(std::abs(e));
  std::sort(abs.begin(), abs.end());
  double mean = 0;
  for (double e : abs) mean += e;
  mean /= std::max<std::size_t>(abs.size(), 1);
  const double p99 = abs.empty() ? 0 : abs[std::min(abs.size() - 1, abs.size() * 99 / 100)];
  const double max = abs.empty() ? 0 : abs.back();
  std::printf("tempo %3d: %zu steps, onset error mean %.2f, p99 %.0f, max %.0f samples; drift %.0f samples; "
              "CPU %.2f %% of one core\n",
              tempo, r.errors.size(), mean, p99, max, r.driftSamples, 100 * r.cpuShare);
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::filesystem::path store = argc > 2 ? argv[2] : "build/resources";
  QApplication qtApp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  plat::SteadyClock systemClock;
  plat::audio::MixerEngine engine(44100);
  plat::audio::SilentOutput output(engine.mixer(), systemClock, 44100, 128);
  plat::audio::AudioClock streamClock(engine.mixer().streamClock(), systemClock);
  plat::qt::QtLoop loop(streamClock);
  plat::Platform::Options options;
  options.loop = &loop;
  options.audio = &engine;
  options.resourceDir = store;
  options.workingDir = std::filesystem::current_path();
  plat::Platform platform(options);
  plat::qt::QtView view(platform);
  platform.setWindowObserver(&view);
  app::StartUp();

  // Every step of every row lit: the heaviest a step can be.
  plat::Window& w = app::topwindow();
  for (int row = 0; row < mainwindow::kRowCount; ++row)
    for (int step = 1; step <= mainwindow::kStepCount; ++step)
      w.control<plat::BevelButton>(mainwindow::stepButtonName(row, step)).setIcon(mainwindow::lighton());
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).setListIndex(step % 13);

  for (int tempo : {50, 150, 300}) report(tempo, measure(loop, engine, tempo, steps));
  platform.setWindowObserver(nullptr);
  return 0;
}

// The sequencer's timing on the real Qt event loop.
//
//   QT_QPA_PLATFORM=offscreen build/bench/sequencer_bench [steps] [resource-dir] [--quiet]
//
// Starts the program as usual (main window, view, handlers) with every step
// of every row lit, plays `steps` steps (1000 by default) at the tempos 50,
// 150 and 300, and keeps the loop busy meanwhile: a 40 ms handler every
// second (none with --quiet: the loop of a quiet desktop), and the view
// repainting the lights. How late each step's timer fired, on the
// platform's clock, against its due time (the margin of the output's lead
// is for that) is printed with the rest. Sounds are placed with the
// lead of the output the program would use here (it opens the sound as the
// program does, takes its lead and closes it again), printed first; the
// audio thread is then a silent output rendering in real time, so the
// frames at which the mixer actually started each bass drum can be compared
// with the ideal grid, and whether the lead covers the busy loop. Prints the
// onset error (mean, 99th percentile, max, in samples), the drift over the
// run, and the CPU the program used (the busy handler's own 4 % left out),
// as a share of one core.
//
// The drift is then taken apart by where it comes from, each cause counted
// on its own: steps re-anchored because the loop ran them later than the
// timer rule keeps (their due times leave the grid); stalls of the output
// (the stream's frame line moves against its clock, so a step lands on
// another frame than its due time asks for); and late starts (the step's
// sound reached the mixer after its frame was rendered: that onset alone is
// late). The three add up to the drift, give or take a sample of rounding.

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "bench/cpu_time.h"
#include "bench/pattern_run.h"
#include "mainwindow/find.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "platform/audio/output.h"
#include "platform/core/platform.h"
#include "platform/core/steady_clock.h"
#include "platform/qt/qt_loop.h"
#include "platform/qt/qt_view.h"
#include "sound/sound_items.h"

namespace {

using plat::Nanos;

// Where the drift comes from, in samples, and how often each cause struck.
struct DriftSources {
  int reanchoredSteps = 0;
  double reanchoredSamples = 0;
  int outputStalls = 0;
  double outputStallSamples = 0;
  int lateStarts = 0;
  double maxLateStartSamples = 0;
  double lastLateStartSamples = 0;  // of the last onset, against the first
};

struct Result {
  std::vector<double> errors;  // samples, actual minus ideal
  std::vector<double> lateMs;  // how late each step's timer fired
  double driftSamples = 0;
  DriftSources sources;
  double cpuShare = 0;  // the busy handler's own work left out
};

// The step timers' due times, in firing order, and how late each fired on
// `clock`: each step's Action is wrapped to note the time of the event it
// handles, and the time it ran, before the program's routine runs.
void watchStepDues(plat::Window& w, const plat::ClockSource& clock, std::vector<plat::Nanos>& dues,
                   std::vector<double>& lateMs) {
  for (int step = 1; step <= mainwindow::kStepCount; ++step) {
    const std::string name = mainwindow::stepTimerName(step) + "_Action";
    const plat::Handler routine = *w.handlers().find(name);
    w.control<plat::Timer>(mainwindow::stepTimerName(step))
        .bind(
            "Action",
            [routine, &dues, &lateMs, &clock](const plat::Event& e) {
              const Nanos due = plat::platform().scheduler().eventTime();
              dues.push_back(due);
              lateMs.push_back(static_cast<double>(clock.now() - due) / plat::kNanosPerMs);
              return routine(e);
            },
            name);
  }
}

// Onset k was asked for at `requested`, started at `started`, by the step
// due at dues[k]. The error against the grid splits exactly into the step's
// own move off the grid (re-anchoring), the frame line's move against the
// stream's clock (a stall of the output) and the start's lateness.
DriftSources driftSources(const std::vector<plat::Nanos>& dues, const std::vector<plat::audio::MixEvent>& onsets,
                          std::size_t n, int tempo, double rate, plat::Nanos latencyNs) {
  DriftSources d;
  if (n < 2 || dues.size() < n) return d;
  const plat::Nanos stepNs = tempo * plat::kNanosPerMs;
  auto unshifted = [&](std::size_t k) { return std::llround(static_cast<double>(dues[k] + latencyNs) * rate * 1e-9); };
  auto stall = [&](std::size_t k) { return unshifted(k) - onsets[k].requestedFrame; };
  auto late = [&](std::size_t k) { return onsets[k].frame - onsets[k].requestedFrame; };
  for (std::size_t k = 1; k < n; ++k) {
    if (dues[k] - dues[k - 1] != stepNs) ++d.reanchoredSteps;
    if (stall(k) != stall(k - 1)) ++d.outputStalls;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (late(k) > 0) ++d.lateStarts;
    d.maxLateStartSamples = std::max(d.maxLateStartSamples, static_cast<double>(late(k)));
  }
  const std::size_t last = n - 1;
  d.reanchoredSamples =
      static_cast<double>(dues[last] - dues[0] - static_cast<plat::Nanos>(last) * stepNs) * rate * 1e-9;
  d.outputStallSamples = static_cast<double>(stall(0) - stall(last));
  d.lastLateStartSamples = static_cast<double>(late(last) - late(0));
  return d;
}

Result measure(plat::qt::QtLoop& loop, plat::audio::MixerEngine& engine, std::vector<plat::Nanos>& dues,
               std::vector<double>& lateMs, int tempo, int steps, bool busyLoop) {
  plat::Window& w = mainwindow::find();
  w.control<plat::Slider>("tempo").setValue(tempo);
  const int kickSlot = sound::soundItem(sound::Item::BASS)->slot();

  QTimer::singleShot(100, [&] {
    // Onsets the last run placed ahead before it stopped are not this run's.
    plat::audio::MixEvent stale;
    while (engine.mixer().takeEvent(stale)) {
    }
    plat::qt::deliver("runpattern_Action", [&] { w.control<plat::PushButton>("runpattern").click(); });
  });
  // The busy handler: 40 ms of work every second.
  QTimer busy;
  busy.setTimerType(Qt::PreciseTimer);
  double busyCpu = 0;
  QObject::connect(&busy, &QTimer::timeout, [&busyCpu] {
    const double before = bench::threadCpuSeconds();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    while (std::chrono::steady_clock::now() < until) {
    }
    busyCpu += bench::threadCpuSeconds() - before;
  });
  if (busyLoop) busy.start(1000);

  Result r;
  dues.clear();
  lateMs.clear();
  const double cpuBefore = bench::processCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  const std::vector<plat::audio::MixEvent> onsets = bench::runUntilStarts(loop, engine, w, kickSlot, steps);
  busy.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  r.cpuShare = (bench::processCpuSeconds() - cpuBefore - busyCpu) / wall;

  // The grid is the first onset and whole steps after it: at 44.1 kHz a
  // step of 50, 150 or 300 ms is a whole number of frames.
  const double stepFrames = tempo * engine.mixer().sampleRate() / 1000.0;
  const std::size_t n = std::min<std::size_t>(onsets.size(), static_cast<std::size_t>(steps));
  for (std::size_t k = 0; k < n; ++k)
    r.errors.push_back(static_cast<double>(onsets[k].frame - onsets[0].frame) -
                       std::round(static_cast<double>(k) * stepFrames));
  if (n >= 2) r.driftSamples = r.errors[n - 1];
  r.lateMs = lateMs;
  r.sources = driftSources(dues, onsets, n, tempo, engine.mixer().sampleRate(), engine.leadNs());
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
  std::printf(
      "tempo %3d: %zu steps, onset error mean %.2f, p99 %.0f, max %.0f samples; drift %.0f samples; "
      "CPU %.2f %% of one core\n",
      tempo, r.errors.size(), mean, p99, max, r.driftSamples, 100 * r.cpuShare);
  const DriftSources& d = r.sources;
  std::printf(
      "           drift from: re-anchored steps %d (%.0f samples), output stalls %d (%.0f samples), "
      "late start of the last onset less the first's %.0f samples; late starts %d, max %.0f samples\n",
      d.reanchoredSteps, d.reanchoredSamples, d.outputStalls, d.outputStallSamples, d.lastLateStartSamples,
      d.lateStarts, d.maxLateStartSamples);
  std::vector<double> late = r.lateMs;
  std::sort(late.begin(), late.end());
  if (late.empty()) return;
  auto at = [&late](double share) {
    return late[std::min(late.size() - 1, static_cast<std::size_t>(share * late.size()))];
  };
  std::printf("           step timers fired late by: median %.2f, p99 %.2f, p99.9 %.2f, max %.2f ms\n", at(0.5),
              at(0.99), at(0.999), late.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool quiet = std::erase(args, std::string("--quiet")) > 0;
  const int steps = args.size() > 0 ? std::atoi(args[0].c_str()) : 1000;
  const std::filesystem::path store = args.size() > 1 ? args[1] : "build/resources";
  QApplication qtApp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  plat::SteadyClock systemClock;
  // The lead the program would place its sounds with, from the output it
  // would open.
  Nanos lead = 0;
  std::string leadOf;
  {
    plat::audio::AudioSystem program = plat::audio::openAudio(systemClock);
    plat::audio::awaitFirstTry(program);
    lead = program.engine->leadNs();
    leadOf = program.output->description();
  }
  std::printf("lead %.1f ms, of the output the program would use (%s)\n", static_cast<double>(lead) / plat::kNanosPerMs,
              leadOf.c_str());
  plat::audio::MixerEngine engine(44100, lead);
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
  plat::Window& w = mainwindow::find();
  std::vector<plat::Nanos> dues;
  std::vector<double> lateMs;
  watchStepDues(w, streamClock, dues, lateMs);
  for (int row = 0; row < mainwindow::kRowCount; ++row)
    for (int step = 1; step <= mainwindow::kStepCount; ++step)
      w.control<plat::BevelButton>(mainwindow::stepButtonName(row, step)).setIcon(mainwindow::lighton());
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).setListIndex(step % 13);

  std::printf("event loop: %s\n", quiet ? "quiet" : "busy 40 ms a second");
  for (int tempo : {50, 150, 300}) report(tempo, measure(loop, engine, dues, lateMs, tempo, steps, !quiet));
  platform.setWindowObserver(nullptr);
  return 0;
}

// A Run after the sound output rested, on an output the test scripts: the
// program's own sequencer, its lights and its sounds, against an output
// that plays the mixer at the rate and, woken from its rest, starts its
// stream only after a delay, its clock standing meanwhile, as a sound
// server's does. Every Run after a rest must wait for that start, lights
// and all: its first step lit one step after the start and heard the lead
// after its light, and every step after it on the grid.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/topwindow.h"
#include "fixture.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"
#include "platform/audio/engine.h"
#include "platform/audio/timeline.h"
#include "sound/kits.h"
#include "virtual_system.h"

namespace {

using plat::Nanos;
constexpr Nanos kMs = plat::kNanosPerMs;
constexpr double kRate = 44100;
constexpr Nanos kLeadNs = 30 * kMs;
constexpr Nanos kStepNs = 150 * kMs;

// The platform's loop on the stream's clock, which the output keeps: each
// turn runs what was posted, then the timers due by the stream's time now.
class StreamLoop : public plat::EventLoop {
 public:
  explicit StreamLoop(const plat::ClockSource& clock) : clock_(clock) {}
  Nanos now() const override { return clock_.now(); }
  void wakeUpAt(std::optional<Nanos>) override {}
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  int run() override { return 0; }
  void quit(int) override {}
  void turn() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
      plat::platform().scheduler().beginInputEvent();
      plat::platform().dispatch("posted task", task);
    }
    plat::platform().scheduler().fireDue();
  }

 private:
  const plat::ClockSource& clock_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// An output as a sound server gives one: it plays the mixer's frames at
// the rate, a block each millisecond, each heard as it is played. At rest
// it plays nothing and asks for nothing; woken (a sound or a Run coming),
// its new stream starts `startDelay` later, and the clock stands from the
// wake until then, as the program's outputs stand it.
class ScriptedOutput {
 public:
  ScriptedOutput(plat::audio::Mixer& mixer, testing_support::VirtualSystem& system, Nanos startDelay)
      : mixer_(mixer), system_(system), startDelay_(startDelay) {
    mixer_.streamClock().publish(mixer_.streamClock().continueAt(system_.t, 0, 1e9 / kRate));
    mixer_.setWaker([this] {
      if (!resting_) return;
      resting_ = false;
      standing_ = mixer_.streamClock().standingAt(system_.t, mixer_.renderedFrames());
      mixer_.streamClock().publish(standing_);
      startAt_ = system_.t + startDelay_;
    });
  }
  ~ScriptedOutput() { mixer_.setWaker({}); }

  // Rests, once nothing waits to be played.
  bool rest() {
    if (!mixer_.fallAsleep()) return false;
    resting_ = true;
    startAt_.reset();
    return true;
  }
  bool resting() const { return resting_; }

  // The system clock moved on a millisecond: what is due is played.
  void tick() {
    if (resting_) return;
    if (startAt_) {
      if (system_.t < *startAt_) return;
      // The stream starts: the clock runs on from where it stood.
      mixer_.streamClock().publish(
          plat::audio::Anchor{mixer_.renderedFrames(), system_.t, 1e9 / kRate, standing_.frameOffset});
      startAt_.reset();
    }
    const plat::audio::Anchor at = mixer_.streamClock().read();
    const auto due = static_cast<std::int64_t>(static_cast<double>(system_.t - at.systemNs) / at.nsPerFrame) + at.frame;
    const auto frames = static_cast<int>(due - mixer_.renderedFrames());
    if (frames <= 0) return;
    spans_.push_back(
        {mixer_.renderedFrames(), frames,
         at.systemNs + static_cast<Nanos>(static_cast<double>(mixer_.renderedFrames() - at.frame) * at.nsPerFrame)});
    buffer_.assign(2 * static_cast<std::size_t>(frames), 0.0f);
    mixer_.render(buffer_.data(), frames);
  }

  // When a frame was heard, if it was.
  std::optional<Nanos> heardAt(std::int64_t frame) const {
    for (const Span& s : spans_)
      if (frame >= s.first && frame < s.first + s.count)
        return s.heardNs + static_cast<Nanos>(static_cast<double>(frame - s.first) * 1e9 / kRate);
    return std::nullopt;
  }

 private:
  struct Span {
    std::int64_t first;
    int count;
    Nanos heardNs;
  };
  plat::audio::Mixer& mixer_;
  testing_support::VirtualSystem& system_;
  Nanos startDelay_;
  bool resting_ = false;
  std::optional<Nanos> startAt_;
  plat::audio::Anchor standing_;
  std::vector<Span> spans_;
  std::vector<float> buffer_;
};

class RestRunTest : public ::testing::TestWithParam<Nanos> {
 protected:
  RestRunTest() : platform_(testing_support::platformOptions(loop_, engine_, scratch_, errors_)) { app::StartUp(); }
  plat::Window& w() { return app::topwindow(); }

  // A millisecond of the system clock: the output plays what is due, the
  // loop turns, and the first light of step 1 is noted, and each sound of
  // the Rimshot placed.
  void tick() {
    system_.t += kMs;
    output_.tick();
    loop_.turn();
    if (!step1LitAt_ && w().control<plat::Canvas>(mainwindow::positionLightName(1)).backdrop() == mainwindow::lighton())
      step1LitAt_ = system_.t;
    plat::audio::MixEvent e;
    while (engine_.mixer().takeEvent(e))
      if (e.kind == plat::audio::MixEvent::Kind::Started && e.slot == rimShot_) started_.push_back(e.frame);
  }
  void advance(Nanos span) {
    for (const Nanos end = system_.t + span; system_.t < end;) tick();
  }
  void click(const std::string& button) {
    loop_.post([this, button] { w().control<plat::PushButton>(button).click(); });
    loop_.turn();
  }
  std::vector<Nanos> heard() const {
    std::vector<Nanos> times;
    for (std::int64_t f : started_) {
      const auto t = output_.heardAt(f);
      times.push_back(t ? *t : -1);
    }
    return times;
  }

  testing_support::ScratchFolder scratch_;
  testing_support::VirtualSystem system_;
  plat::audio::MixerEngine engine_{kRate, kLeadNs};
  plat::audio::AudioClock clock_{engine_.mixer().streamClock(), system_};
  StreamLoop loop_{clock_};
  ScriptedOutput output_{engine_.mixer(), system_, GetParam()};
  std::vector<std::string> errors_;
  plat::Platform platform_;
  int rimShot_ = -1;
  std::optional<Nanos> step1LitAt_;
  std::vector<std::int64_t> started_;
};

// A Run, a minute's rest (the output asks the server for nothing), then a
// Run again, with every other step's Rimshot lit: the second Run is the
// first after a rest.
TEST_P(RestRunTest, TheRunAfterARestWaitsForTheStartLightsAndAll) {
  const Nanos startDelay = GetParam();
  plat::Window& window = w();
  window.control<plat::Slider>("tempo").setValue(static_cast<int>(kStepNs / kMs));
  for (int step = 1; step <= mainwindow::kStepCount; step += 2) {
    auto& b =
        window.control<plat::BevelButton>(mainwindow::stepButtonName(static_cast<int>(sound::Row::Rimshot), step));
    b.setIcon(mainwindow::lighton());
    b.setValue(true);
  }
  rimShot_ = sound::soundItem(sound::kitItems("TR606")->at(static_cast<std::size_t>(sound::Row::Rimshot)))->slot();
  click("runpattern");
  advance(2000 * kMs);
  click("stoppattern");
  advance(1000 * kMs);
  ASSERT_TRUE(output_.rest()) << "a command was still waiting";
  advance(60'000 * kMs);
  window.control<plat::Canvas>(mainwindow::positionLightName(1)).setBackdrop(mainwindow::lightoff());
  started_.clear();
  step1LitAt_.reset();

  const Nanos pressed = system_.t;
  click("runpattern");
  EXPECT_FALSE(output_.resting()) << "Run woke the output";
  advance(startDelay + 3000 * kMs);
  click("stoppattern");
  advance(500 * kMs);

  ASSERT_TRUE(step1LitAt_) << "step 1 never lit";
  EXPECT_NEAR(static_cast<double>(*step1LitAt_ - pressed - startDelay) / kMs, static_cast<double>(kStepNs) / kMs, 1)
      << "step 1 lit one step after the server's start";
  const std::vector<Nanos> times = heard();
  ASSERT_GE(times.size(), 10u);
  ASSERT_GE(times[0], 0) << "step 1 never heard";
  EXPECT_NEAR(static_cast<double>(times[0] - *step1LitAt_) / kMs, static_cast<double>(kLeadNs) / kMs, 1)
      << "step 1 heard the lead after its light";
  for (std::size_t k = 1; k < times.size(); ++k)
    EXPECT_NEAR(static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * 2 * kStepNs) / kMs, 0, 0.1)
        << "lit step " << k << " on the grid";
  EXPECT_EQ(engine_.mixer().latePlays(), 0);
  EXPECT_TRUE(errors_.empty());
}

INSTANTIATE_TEST_SUITE_P(StartDelays, RestRunTest, ::testing::Values(0, 50 * kMs, 500 * kMs, 2000 * kMs),
                         [](const auto& info) { return "After" + std::to_string(info.param / kMs) + "Ms"; });

}  // namespace

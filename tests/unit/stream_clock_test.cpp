// The platform clock across what a sound server does to it, in virtual
// time: its timing reports, an underrun, the server lost (the silent output
// takes over) and a new server that answers later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/pulse/server_clock.h"
#include "platform/audio/timeline.h"
#include "virtual_system.h"

namespace {

using plat::Nanos;
using plat::audio::Anchor;
using plat::audio::AudioClock;
using plat::audio::ServerClock;
using plat::audio::StreamClock;

constexpr double kRate = 44100;
constexpr double kNsPerFrame = 1e9 / kRate;
constexpr Nanos kMs = 1'000'000;

// A second in, so that no time of the test is the clock's zero.
struct VirtualSystem : testing_support::VirtualSystem {
  VirtualSystem() { t = 1'000'000'000; }
};

// A server's stream: started at `start` with the mixer's frame `base`
// written first, heard from 20 ms later (its buffer), at the true rate but
// for the stalls of its underruns.
struct ServerStream {
  Nanos start;
  std::int64_t base;
  Nanos stalled = 0;  // underrun time so far
  std::int64_t heardAt(Nanos t) const {
    return base +
           static_cast<std::int64_t>(std::floor(static_cast<double>(t - start - 20 * kMs - stalled) / kNsPerFrame));
  }
};

class StreamClockTest : public ::testing::Test {
 protected:
  // What an output does when it starts: the clock goes on from here.
  void startAt(std::int64_t frame) { stream_.publish(stream_.continueAt(system_.t, frame, kNsPerFrame)); }

  // Advances virtual time by 1 ms, noting the platform clock.
  void tick() {
    system_.t += kMs;
    readings_.push_back({system_.t, audio_.now()});
  }

  // A timing report of the stream, as the pulse output hands it on; its
  // timestamp is good to a tenth of a millisecond unless the server stamped
  // it `staleMs` after it took the stream's position.
  void report(const ServerStream& s, double staleMs = 0) {
    const std::int64_t heard = s.heardAt(system_.t - static_cast<Nanos>(staleMs * kMs)) + jitter_(random_);
    stream_.publish(server_.update(stream_, system_.t, heard));
  }
  // `ms` of a stream that plays on, reported every 100 ms as the output asks.
  void playFor(const ServerStream& s, int ms) {
    for (int t = 1; t <= ms; ++t) {
      tick();
      if (t % 100 == 0) report(s);
    }
  }

  // Where a play placed now, `lead` ahead, lands against when it is heard:
  // milliseconds late (positive) or early.
  double placementErrorMs(const ServerStream& s, Nanos lead) const {
    const std::int64_t frame = stream_.frameAt(audio_.now() + lead);
    return static_cast<double>(frame - s.heardAt(system_.t + lead)) / kRate * 1000;
  }

  VirtualSystem system_;
  StreamClock stream_{kRate};
  AudioClock audio_{stream_, system_};
  ServerClock server_{kRate};
  std::mt19937 random_{3};
  std::uniform_int_distribution<int> jitter_{-4, 4};
  struct Reading {
    Nanos system, platform;
  };
  std::vector<Reading> readings_;
};

TEST_F(StreamClockTest, KeepsRealTimeAcrossAnUnderrunALostServerAndItsReturn) {
  constexpr Nanos kLead = 21 * kMs;
  // A server from the start, reporting every 100 ms.
  startAt(0);
  ServerStream first{system_.t, 0};
  playFor(first, 3000);
  EXPECT_NEAR(placementErrorMs(first, kLead), 0, 0.5) << "a play is heard at its time";

  // An underrun: the server hears nothing for 40 ms, and reports nothing
  // while it does not play.
  for (int ms = 1; ms <= 40; ++ms) {
    tick();
    first.stalled += kMs;
  }
  EXPECT_NEAR(placementErrorMs(first, kLead), 40, 0.5) << "until the next report";
  for (int ms = 1; ms <= 1960; ++ms) {
    tick();
    // The output asks again at once while a report is held.
    if (ms % 100 == 60 || server_.holding()) report(first);
    if (ms == 100) {
      EXPECT_NEAR(placementErrorMs(first, kLead), 0, 0.5) << "back on the grid after one report";
    }
  }
  EXPECT_EQ(server_.reanchors(), 1);

  // The server is killed; a quarter second later the silent output takes
  // over from the frames rendered so far, one buffer at a time.
  const std::int64_t rendered = first.heardAt(system_.t) + 15 * 44;
  for (int ms = 1; ms <= 250; ++ms) tick();
  Anchor silent = stream_.continueAt(system_.t, rendered, kNsPerFrame);
  const Nanos silentStart = system_.t;
  for (int ms = 1; ms <= 3000; ++ms) {
    tick();
    const auto frame =
        rendered + static_cast<std::int64_t>(static_cast<double>(system_.t - silentStart) / kNsPerFrame) / 256 * 256;
    if (frame != silent.frame) {
      silent.frame = frame;
      silent.systemNs = silentStart + static_cast<Nanos>(static_cast<double>(frame - rendered) * kNsPerFrame);
      stream_.publish(silent);
    }
  }

  // A server answers again: a new stream, written from the frame the silent
  // output stopped at.
  server_.reset();
  const std::int64_t resumed = silent.frame + 256;
  startAt(resumed);
  ServerStream second{system_.t, resumed};
  playFor(second, 3000);
  EXPECT_NEAR(placementErrorMs(second, kLead), 0, 0.5);

  // Monotonic, no jump, and real time's pace to 0.1 % over every second.
  for (std::size_t i = 1; i < readings_.size(); ++i) {
    const Nanos step = readings_[i].platform - readings_[i - 1].platform;
    ASSERT_GE(step, 0) << "at " << i << " ms";
    ASSERT_NEAR(static_cast<double>(step), 1e6, 0.2e6) << "at " << i << " ms";
    if (i >= 1000) {
      const Nanos second = readings_[i].platform - readings_[i - 1000].platform;
      ASSERT_NEAR(static_cast<double>(second), 1e9, 1e6) << "the second to " << i << " ms";
    }
  }
}

TEST_F(StreamClockTest, ReportsAsStaleAsARequestMoveTheClockSmoothlyNotByJumps) {
  // A server that reports its position as of its last cycle, every 5.3 ms:
  // up to a cycle stale at any moment. With the bound at one and a half
  // requests (the cycle), its scatter is never held, and a
  // play lands within a cycle of its time.
  constexpr double kCycleFrames = 235;
  server_.setHoldMs(1.5 * 5.35);
  startAt(0);
  ServerStream stream{system_.t, 0};
  for (int ms = 1; ms <= 5000; ++ms) {
    tick();
    if (ms % 100 != 0 && ms % 100 != 37) continue;
    const auto heard = static_cast<double>(stream.heardAt(system_.t));
    const auto stale = static_cast<std::int64_t>(std::floor(heard / kCycleFrames) * kCycleFrames);
    stream_.publish(server_.update(stream_, system_.t, stale));
  }
  EXPECT_EQ(server_.reanchors(), 0);
  EXPECT_NEAR(placementErrorMs(stream, 19 * kMs), 0, 5.35);
}

// A Run's steps across what an output goes through, in virtual time: each
// step is placed as the engine places it, and held to where its frame is
// really heard. After an underrun, a stall, a hung server, a new server or
// a change of buffer, the steps are heard on the Run's own wall-clock grid
// again from the first step after it (shifted once by a change of lead),
// not on a new phase.

constexpr Nanos kStepNs = 150 * kMs;
constexpr Nanos kLead = 19 * kMs;
constexpr int kDeviceFrames = 256;

// Where an output's frames are heard: its frame `base` at `start`, the
// next ones at the rate, but nothing for `gap` from `gapFrom` on.
struct FrameLine {
  Nanos start = 0;
  std::int64_t base = 0;
  Nanos gapFrom = INT64_MAX;
  Nanos gap = 0;
  Nanos heardAt(std::int64_t frame) const {
    const auto t = start + static_cast<Nanos>(static_cast<double>(frame - base) * kNsPerFrame);
    return t >= gapFrom ? t + gap : t;
  }
  std::int64_t heardNow(Nanos t) const {
    if (t >= gapFrom) t = std::max(gapFrom, t - gap);
    return base + static_cast<std::int64_t>(std::floor(static_cast<double>(t - start) / kNsPerFrame));
  }
};

class GridTest;

struct Disturbance {
  const char* name;
  void (*before)(GridTest&);  // the output the Run starts on
  // 3 s into the Run; answers when the output is back (reporting, or a
  // new one in charge), from which the steps must be on the grid.
  Nanos (*apply)(GridTest&);
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

class GridTest : public ::testing::TestWithParam<Disturbance> {
 public:
  // A pulse server's stream from here on, whose first frames are heard
  // `bufferedNs` from now. The pulse output reckons it so as it starts;
  // the server's reports say what is true, `errorNs` later.
  void useServer(Nanos bufferedNs, Nanos errorNs = 0) {
    const std::int64_t base = renderedFrames();
    stream_.publish(stream_.continueAt(system_.t, base - bufferedNs * 441 / 10'000'000, kNsPerFrame));
    server_.reset();
    line_ = FrameLine{system_.t + bufferedNs + errorNs, base};
    reportsFrom_ = system_.t;
    output_ = Kind::Server;
  }
  // A device through RtAudio: its clock stands at the frame it renders.
  void useDevice() {
    const Anchor start = stream_.continueAt(system_.t, renderedFrames(), kNsPerFrame);
    stream_.publish(start);
    device_.emplace(kRate, kDeviceFrames);
    device_->seed(start);
    line_ = FrameLine{system_.t, renderedFrames()};
    nextCallback_ = line_.base;
    output_ = Kind::Device;
  }
  // The silent output, from the frames rendered so far.
  void useSilent() {
    silent_.emplace(stream_, system_.t, renderedFrames());
    line_ = FrameLine{system_.t, renderedFrames()};
    output_ = Kind::Silent;
  }
  // The output plays nothing for `gap` from now, and reports nothing
  // meanwhile; `said`: it tells of an underrun when it plays again.
  void stall(Nanos gap, bool said) {
    line_.gapFrom = system_.t;
    line_.gap = gap;
    underrunSaid_ = said;
    reportsFrom_ = system_.t + gap;
  }
  // A server stopped: nothing heard, nothing reported, from now on.
  void hang() { stall(3'600'000 * kMs, false); }
  void changeLead(Nanos lead) { engine_.setLead(lead); }
  Nanos now() const { return system_.t; }

  // Virtual time by 1 ms: the output's reports or callbacks, then a step
  // due by now, placed at the time of its event.
  void tick() {
    system_.t += kMs;
    switch (output_) {
      case Kind::Server:
        if (system_.t < reportsFrom_) break;
        if (underrunSaid_) {
          // The server plays again: the pulse output asks for a report now.
          server_.reanchorAtNextReport();
          underrunSaid_ = false;
          lastReport_ = 0;
        }
        if (system_.t - lastReport_ >= 100 * kMs || server_.holding()) {
          lastReport_ = system_.t;
          stream_.publish(server_.update(stream_, system_.t, line_.heardNow(system_.t) + jitter_(random_)));
        }
        break;
      case Kind::Device:
        while (line_.heardAt(nextCallback_) <= system_.t) {
          if (underrunSaid_ && line_.heardAt(nextCallback_) >= line_.gapFrom + line_.gap) {
            device_->reanchorAtNextUpdate();
            underrunSaid_ = false;
          }
          stream_.publish(device_->update(line_.heardAt(nextCallback_), nextCallback_, kDeviceFrames));
          nextCallback_ += kDeviceFrames;
        }
        break;
      case Kind::Silent: {
        const std::int64_t buffers = (line_.heardNow(system_.t) - line_.base) / kDeviceFrames;
        stream_.publish(silent_->anchorAt(line_.base + buffers * kDeviceFrames));
        break;
      }
    }
    if (platform_.now() >= nextDue_) {
      const std::int64_t frame = engine_.frameForEvent(nextDue_);
      steps_.push_back({system_.t, line_.heardAt(frame), engine_.leadNs()});
      nextDue_ += kStepNs;
    }
  }

 protected:
  enum class Kind { Server, Device, Silent };
  struct Step {
    Nanos placedAt, heardAt, lead;
  };
  // What an output has rendered by now: its frame heard now and 15 ms more.
  std::int64_t renderedFrames() const { return line_.heardNow(system_.t) + 15 * 44; }

  VirtualSystem system_;
  plat::audio::MixerEngine engine_{kRate, kLead};
  StreamClock& stream_ = engine_.mixer().streamClock();
  AudioClock platform_{stream_, system_};
  ServerClock server_{kRate};
  std::optional<plat::audio::CallbackClock> device_;
  std::optional<plat::audio::SteadyFrames> silent_;
  Kind output_ = Kind::Server;
  FrameLine line_;
  Nanos reportsFrom_ = 0, lastReport_ = 0;
  std::int64_t nextCallback_ = 0;
  bool underrunSaid_ = false;
  Nanos nextDue_ = INT64_MAX;  // no Run yet
  std::vector<Step> steps_;
  std::mt19937 random_{5};
  std::uniform_int_distribution<int> jitter_{-4, 4};
};

TEST_P(GridTest, TheStepsAfterItAreHeardOnTheRunsGrid) {
  const Disturbance& d = GetParam();
  d.before(*this);
  for (int ms = 0; ms < 3000; ++ms) tick();
  // Run: the first step a period from now.
  nextDue_ = platform_.now() + kStepNs;
  for (int ms = 0; ms < 3000; ++ms) tick();
  const Step first = steps_.front();
  const Nanos back = d.apply(*this);
  for (int ms = 0; ms < 4000; ++ms) tick();

  int checked = 0;
  for (std::size_t k = 0; k < steps_.size(); ++k) {
    const Step& s = steps_[k];
    if (s.placedAt < back) continue;
    ++checked;
    const Nanos onGrid = first.heardAt + static_cast<Nanos>(k) * kStepNs + (s.lead - first.lead);
    EXPECT_NEAR(static_cast<double>(s.heardAt - onGrid) / kMs, 0, 1.0)
        << "step " << k << ", placed " << (s.placedAt - back) / kMs << " ms after";
  }
  EXPECT_GE(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Disturbances, GridTest,
                         testing::Values(
                             // 3 ms of nothing, less than the clock's loop would re-anchor for
                             // by itself: the server's word that it ran dry is what counts.
                             Disturbance{"AnUnderrun", [](GridTest& g) { g.useServer(15 * kMs); },
                                         [](GridTest& g) {
                                           g.stall(3 * kMs, true);
                                           return g.now() + 3 * kMs;
                                         }},
                             // A device that stops for 50 ms and says so at its next callback.
                             Disturbance{"AStallOfTheStream", [](GridTest& g) { g.useDevice(); },
                                         [](GridTest& g) {
                                           g.stall(50 * kMs, true);
                                           return g.now() + 50 * kMs;
                                         }},
                             // No report for 2 s: the silent output takes over, at the clock's
                             // pace, from what the server was reckoned to have played.
                             Disturbance{"AHungServer", [](GridTest& g) { g.useServer(15 * kMs); },
                                         [](GridTest& g) {
                                           g.hang();
                                           for (int ms = 0; ms < 2000; ++ms) g.tick();
                                           g.useSilent();
                                           return g.now();
                                         }},
                             // Silent until a server answers, whose stream is heard 3 ms later
                             // than the output reckons when it starts.
                             Disturbance{"ANewServer", [](GridTest& g) { g.useSilent(); },
                                         [](GridTest& g) {
                                           g.useServer(15 * kMs, 3 * kMs);
                                           return g.now() + 100 * kMs;
                                         }},
                             // The buffer grows by 10 ms: the lead with it, once.
                             Disturbance{"AChangeOfBuffer", [](GridTest& g) { g.useServer(15 * kMs); },
                                         [](GridTest& g) {
                                           g.changeLead(kLead + 10 * kMs);
                                           return g.now();
                                         }}),
                         [](const testing::TestParamInfo<Disturbance>& info) { return std::string(info.param.name); });

// A busy server can stamp a report milliseconds after it took the stream's
// position. Such a report, alone or twice in a row, moves no placement; a
// stream that really moved is followed once two reports agree.
struct StaleCase {
  const char* what;
  std::vector<double> staleMs;  // how late the server stamped the reports after a steady start
  int reanchors;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.what; }

class StaleReportTest : public StreamClockTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleReportTest, MovesNoStepThatTheStreamDidNotMove) {
  constexpr Nanos kLead = 20 * kMs;
  startAt(0);
  ServerStream s{system_.t, 0};
  playFor(s, 3000);
  for (double stale : GetParam().staleMs) {
    // In turn, 100 ms after the last report or at once after a held one.
    for (int ms = server_.holding() ? 1 : 100; ms > 0; --ms) tick();
    report(s, stale);
    ASSERT_NEAR(placementErrorMs(s, kLead), 0, 0.3) << "after a report " << stale << " ms stale";
  }
  // The reports go on as usual, asked for at once while one is held.
  for (int ms = 1; ms <= 1000; ++ms) {
    tick();
    if (ms % 100 == 0 || server_.holding()) report(s);
    ASSERT_NEAR(placementErrorMs(s, kLead), 0, 0.3) << ms << " ms later";
  }
  EXPECT_EQ(server_.reanchors(), GetParam().reanchors);
}

INSTANTIATE_TEST_SUITE_P(Reports, StaleReportTest,
                         ::testing::Values(StaleCase{"one report stamped 10 ms late", {10}, 0},
                                           StaleCase{"one stamped 3 ms late", {3}, 0},
                                           StaleCase{"two in a row, 7 then 12 ms late", {7, 12}, 0},
                                           StaleCase{"one good report between two late ones", {9, 0, 9}, 0}),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace

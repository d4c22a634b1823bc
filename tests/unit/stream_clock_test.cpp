// The platform clock across what a sound server does to it, in virtual
// time: its timing reports, an underrun, the server lost (the silent output
// takes over) and a new server that answers later.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/timeline.h"

namespace {

using plat::Nanos;
using plat::audio::Anchor;
using plat::audio::AudioClock;
using plat::audio::ServerClock;
using plat::audio::StreamClock;

constexpr double kRate = 44100;
constexpr double kNsPerFrame = 1e9 / kRate;
constexpr Nanos kMs = 1'000'000;

struct VirtualSystem : plat::ClockSource {
  Nanos t = 1'000'000'000;
  Nanos now() const override { return t; }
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
  for (int ms = 1; ms <= 3000; ++ms) {
    tick();
    if (ms % 100 == 0) report(first);
  }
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
  for (int ms = 1; ms <= 3000; ++ms) {
    tick();
    if (ms % 100 == 0) report(second);
  }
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
  for (int ms = 1; ms <= 3000; ++ms) {
    tick();
    if (ms % 100 == 0) report(s);
  }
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

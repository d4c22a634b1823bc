// The platform clock across what a sound server does to it, in virtual
// time: its timing reports, an underrun, the server lost (the silent output
// takes over) and a new server that answers later.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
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
    return base + static_cast<std::int64_t>(std::floor(static_cast<double>(t - start - 20 * kMs - stalled) / kNsPerFrame));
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
  // timestamp is good to a tenth of a millisecond.
  void report(const ServerStream& s) {
    const std::int64_t heard = s.heardAt(system_.t) + jitter_(random_);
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
    if (ms % 100 == 60) report(first);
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
    const auto frame = rendered + static_cast<std::int64_t>(static_cast<double>(system_.t - silentStart) / kNsPerFrame) / 256 * 256;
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

}  // namespace

// Timers on the virtual clock: one-shot firing, cancelling, the steady chain.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/core/window.h"

namespace {

class TimerTest : public testing_support::PlatformTest {
 protected:
  plat::Window window_{platform_, "scratch"};

  plat::Timer& timer(const std::string& name, int periodMs) {
    auto& t = window_.newControl<plat::Timer>();
    window_.addControl(name, t);
    t.setPeriod(periodMs);
    return t;
  }

  // Records each firing's event time (ms) and the Mode seen inside Action.
  void record(plat::Timer& t, std::function<void()> also = {}) {
    t.bind("Action", [this, &t, also](const plat::Event&) {
      firedAtMs_.push_back(static_cast<double>(platform_.scheduler().eventTime()) / plat::kNanosPerMs);
      modeInside_.push_back(t.mode());
      if (also) also();
      return false;
    }, t.name() + "_Action");
  }

  // Turns the loop at a moment of our choosing: the loop was busy until then.
  void turnAt(double ms) {
    loop_.setNowMs(ms);
    loop_.turn();
  }

  std::vector<double> firedAtMs_;
  std::vector<int> modeInside_;
};

TEST_F(TimerTest, FiresOnceAtItsPeriodWithModeAlreadyOff) {
  auto& t = timer("Timer1", 100);
  record(t);
  t.setMode(1);
  loop_.advanceMs(99.9);
  EXPECT_TRUE(firedAtMs_.empty());
  loop_.advanceMs(1000);
  EXPECT_EQ(firedAtMs_, std::vector<double>{100});
  EXPECT_EQ(modeInside_, std::vector<int>{0});
  EXPECT_EQ(t.mode(), 0);
}

TEST_F(TimerTest, ModeZeroCancelsAFiringThatIsAlreadyDue) {
  auto& t = timer("Timer1", 100);
  record(t);
  t.setMode(1);
  loop_.setNowMs(150);  // due, but the loop has not turned yet
  t.setMode(0);
  loop_.turn();
  loop_.advanceMs(1000);
  EXPECT_TRUE(firedAtMs_.empty());
}

struct ChainCase {
  const char* what;
  int periodMs;
  double lateMs;                     // how late the loop turns at each due time
  std::vector<double> expectedDues;  // event times of the firings
};

TEST_F(TimerTest, AChainOfOneShotTimersKeepsItsGridOrReanchorsWhenVeryLate) {
  const std::vector<ChainCase> cases = {
      {"on time", 100, 0, {100, 200, 300, 400}},
      {"late by less than half a period: no drift", 100, 30, {100, 200, 300, 400}},
      {"late by more than half a period and the output latency: one late step", 100, 60, {100, 260, 420, 580}},
      // The output can still place a step 40 ms late on its grid (its
      // latency is 50 ms), and the next due time is not yet past.
      {"late by more than half a short period, less than the latency", 60, 40, {60, 120, 180, 240}},
      {"late by more than a short period: re-anchored, no burst", 30, 45, {30, 105, 180, 255}},
  };
  for (const auto& c : cases) {
    firedAtMs_.clear();
    auto& a = timer(std::string("A") + c.what, c.periodMs);
    auto& b = timer(std::string("B") + c.what, c.periodMs);
    record(a, [&b] { b.setMode(1); });
    record(b, [&a] { a.setMode(1); });
    const double start = loop_.nowMs();
    a.setMode(1);
    double due = start + c.periodMs;
    for (int step = 0; step < 4; ++step) {
      turnAt(due + c.lateMs);
      due = static_cast<double>(*platform_.scheduler().nextDue()) / plat::kNanosPerMs;
    }
    a.setMode(0);
    b.setMode(0);
    for (double& t : firedAtMs_) t -= start;
    EXPECT_EQ(firedAtMs_, c.expectedDues) << c.what;
  }
}

TEST_F(TimerTest, ANewPeriodOnAnArmedTimerCountsFromItsArming) {
  auto& t = timer("Timer1", 1000);
  record(t);
  t.setMode(1);
  loop_.advanceMs(100);
  t.setPeriod(300);
  loop_.advanceMs(150);
  EXPECT_TRUE(firedAtMs_.empty());
  loop_.advanceMs(100);
  EXPECT_EQ(firedAtMs_, std::vector<double>{300});

  // A period whose end has already passed fires at the loop's next turn.
  firedAtMs_.clear();
  t.setPeriod(1000);
  t.setMode(1);  // armed at 350, due at 1350
  loop_.advanceMs(500);
  t.setPeriod(100);
  EXPECT_TRUE(firedAtMs_.empty());
  loop_.turn();
  ASSERT_EQ(firedAtMs_.size(), 1u);
  EXPECT_DOUBLE_EQ(firedAtMs_[0], 450);
}

TEST_F(TimerTest, APeriodBelowTenMsRunsAtTenSoTheLoopStaysResponsive) {
  for (int periodMs : {0, 5, -3, 9}) {
    auto& t = timer("Timer" + std::to_string(periodMs + 10), periodMs);
    firedAtMs_.clear();
    record(t, [&t] { t.setMode(1); });  // re-arms itself, forever
    const double start = loop_.nowMs();
    t.setMode(1);
    bool clicked = false;
    loop_.post([&clicked] { clicked = true; });
    loop_.turn();
    EXPECT_TRUE(clicked) << periodMs;
    EXPECT_TRUE(firedAtMs_.empty()) << periodMs;
    loop_.advanceMs(35);
    for (double& ms : firedAtMs_) ms -= start;
    EXPECT_EQ(firedAtMs_, (std::vector<double>{10, 20, 30})) << periodMs;
    t.setMode(0);
  }
}

TEST_F(TimerTest, AnExceptionInATimersActionIsReportedAndTheLoopGoesOn) {
  auto& bad = timer("Timer3", 10);
  auto& good = timer("Timer4", 20);
  bad.bind("Action", [](const plat::Event&) -> bool { throw std::runtime_error("boom"); }, "Timer3_Action");
  record(good);
  bad.setMode(1);
  good.setMode(1);
  loop_.advanceMs(50);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("Timer3_Action"), std::string::npos);
  EXPECT_NE(errors_[0].find("boom"), std::string::npos);
  EXPECT_EQ(firedAtMs_, std::vector<double>{20});
}

}  // namespace

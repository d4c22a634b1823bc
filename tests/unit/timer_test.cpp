// Timers on the virtual clock: one-shot firing, cancelling, the steady chain
// and its re-anchoring rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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
    t.bind(
        "Action",
        [this, &t, also](const plat::Event&) {
          firedAtMs_.push_back(static_cast<double>(platform_.scheduler().eventTime()) / plat::kNanosPerMs);
          modeInside_.push_back(t.mode());
          if (also) also();
          return false;
        },
        t.name() + "_Action");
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

// The re-anchoring rule, case by case: a firing late by more than
// max(P/2, min(P, latency)) of the armed timer's period P re-anchors the
// timer it arms to the real time; within that bound the beat is kept.
struct RuleCase {
  const char* name;
  int firstPeriodMs, secondPeriodMs;  // two timers that arm each other
  int latencyMs;                      // the output latency, the grid tolerance
  double lateMs;                      // how late the loop turns at each due time
  std::vector<double> expectedDues;   // event times of the firings
  std::vector<std::string> said;      // the program's lines, one a re-anchoring
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class TimerRuleTest : public TimerTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(TimerRuleTest, AChainOfOneShotTimersKeepsItsGridUnlessLatePastTheBound) {
  const RuleCase& c = GetParam();
  platform_.scheduler().setGridTolerance(c.latencyMs * plat::kNanosPerMs);
  auto& a = timer("A", c.firstPeriodMs);
  auto& b = timer("B", c.secondPeriodMs);
  record(a, [&b] { b.setMode(1); });
  record(b, [&a] { a.setMode(1); });
  a.setMode(1);
  double due = std::max(c.firstPeriodMs, 10);
  testing::internal::CaptureStderr();
  for (int step = 0; step < 4; ++step) {
    turnAt(due + c.lateMs);
    due = static_cast<double>(*platform_.scheduler().nextDue()) / plat::kNanosPerMs;
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(firedAtMs_, c.expectedDues);
  std::string expected;
  for (const std::string& line : c.said) expected += "qv418: " + line + "\n";
  EXPECT_EQ(said, expected);
  EXPECT_EQ(platform_.scheduler().beatMoves(), static_cast<int>(c.said.size()));
}

// Each re-anchoring as the program says it: the beat moves by the lateness.
std::vector<std::string> moved(double lateMs, int times) {
  std::vector<std::string> lines;
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", lateMs);
  for (int n = 1; n <= times; ++n)
    lines.push_back(std::string("a step came ") + ms + " ms late, too late to keep its place: the beat moves " + ms +
                    " ms with it (" + std::to_string(n) + (n == 1 ? " time" : " times") + " so far)");
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Rule, TimerRuleTest,
    testing::Values(
        RuleCase{"OnTheGrid", 100, 100, 50, 0, {100, 200, 300, 400}, {}},
        RuleCase{"LateByLessThanHalfAPeriod", 100, 100, 50, 30, {100, 200, 300, 400}, {}},
        // The bound is min(P, latency) = 50 ms: the output still places a
        // step 40 ms late on its grid, and the next due time is not yet past.
        RuleCase{"LateByMoreThanHalfAPeriodWithinTheLatency", 60, 60, 50, 40, {60, 120, 180, 240}, {}},
        RuleCase{"LateByExactlyTheBound", 100, 100, 50, 50, {100, 200, 300, 400}, {}},
        RuleCase{"LatePastHalfAPeriodAndTheLatencyReanchors", 100, 100, 50, 60, {100, 260, 420, 580}, moved(60, 4)},
        // 45 ms is within the latency but past the period: keeping the grid
        // would leave the next due time behind, and steps would burst.
        RuleCase{"ALatencyLongerThanThePeriodIsCappedAtThePeriod", 30, 30, 50, 45, {30, 105, 180, 255}, moved(45, 4)},
        // A short latency never shortens the bound below half a period.
        RuleCase{"ALatencyShorterThanHalfAPeriodLeavesHalfAPeriod", 100, 100, 10, 40, {100, 200, 300, 400}, {}},
        RuleCase{"NoLatencyReanchorsPastHalfAPeriod", 100, 100, 0, 60, {100, 260, 420, 580}, moved(60, 4)},
        // 80 ms late: within half of B's 200 ms, past A's bound of 50 ms.
        RuleCase{"TheArmedTimersPeriodSetsTheBound", 100, 200, 50, 80, {100, 300, 480, 680}, moved(80, 2)},
        // A Period of 5 runs at 10 ms, and the bound is that of 10 ms.
        RuleCase{"APeriodBelowTenMsBoundsAsTenMs", 5, 5, 50, 8, {10, 20, 30, 40}, {}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST_F(TimerTest, TheBoundFollowsTheLatencyOfTheOutputInUse) {
  auto& a = timer("A", 60);
  record(a, [&a] { a.setMode(1); });
  a.setMode(1);
  turnAt(100);                              // due at 60, 40 ms late: within the 50 ms lead, the grid holds
  engine_.setLead(20 * plat::kNanosPerMs);  // an output with a shorter lead takes over
  turnAt(160);                              // due at 120, 40 ms late: past max(30, 20), the next counts from 160
  turnAt(260);
  EXPECT_EQ(firedAtMs_, (std::vector<double>{60, 120, 220}));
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

  // A period whose end has already passed is due at the change, and fires
  // at the loop's next turn: the user's change, so the beat goes on from
  // it, and no line says a step came late.
  firedAtMs_.clear();
  t.setPeriod(1000);
  t.setMode(1);  // armed at 350, due at 1350
  loop_.advanceMs(500);
  testing::internal::CaptureStderr();
  t.setPeriod(100);
  EXPECT_TRUE(firedAtMs_.empty());
  loop_.advanceMs(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(firedAtMs_.size(), 1u);
  EXPECT_DOUBLE_EQ(firedAtMs_[0], 850);
  EXPECT_EQ(platform_.scheduler().beatMoves(), 0);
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
  bad.bind(
      "Action", [](const plat::Event&) -> bool { throw std::runtime_error("boom"); }, "Timer3_Action");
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

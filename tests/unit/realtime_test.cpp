// Real-time priority for the audio thread: what the thread itself tries,
// and what follows a refusal, against a scripted RealtimeKit, down to the
// line that says it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/audio/realtime.h"

namespace {

using plat::audio::AudioThreadPriority;
using plat::audio::PriorityOutcome;
using plat::audio::RealtimeKit;

constexpr pid_t kTid = 4242;

// A kit that answers as scripted and notes what it was asked.
struct ScriptedKit : RealtimeKit {
  // Absent: the property cannot be read, for `busWhy`.
  std::optional<long long> maxPriority = 20, minNice = -15, rtTimeMax = 200000;
  std::string busWhy = "no system bus (Failed to connect)";
  bool canLimit = true, grantsRealtime = true, grantsNice = true;

  int propertiesRead = 0;
  long long cpuLimit = -1;      // what RLIMIT_RTTIME was set to
  long long cpuWhenAsked = -1;  // ... at the time real-time was asked
  int realtimeAsked = 0, niceAsked = 0;
  pid_t tidAsked = 0;

  std::optional<long long> property(const char* name, std::string& why) override {
    ++propertiesRead;
    const std::string n = name;
    const auto value = n == "MaxRealtimePriority" ? maxPriority : n == "MinNiceLevel" ? minNice : rtTimeMax;
    if (!value) why = busWhy;
    return value;
  }
  bool limitRealtimeCpu(long long usec, std::string& why) override {
    if (!canLimit) why = "RLIMIT_RTTIME: Operation not permitted";
    else cpuLimit = usec;
    return canLimit;
  }
  bool makeThreadRealtime(pid_t tid, int priority, std::string& why) override {
    tidAsked = tid;
    realtimeAsked = priority;
    cpuWhenAsked = cpuLimit;
    if (!grantsRealtime) why = "org.freedesktop.DBus.Error.AccessDenied";
    return grantsRealtime;
  }
  bool makeThreadHighPriority(pid_t tid, int nice, std::string& why) override {
    tidAsked = tid;
    niceAsked = nice;
    if (!grantsNice) why = "org.freedesktop.DBus.Error.AccessDenied";
    return grantsNice;
  }
};

// The policy the kit was started to give; the tests read it back as the
// system would.
int kitPolicy = SCHED_RR;
int policyGiven(pid_t tid) {
  EXPECT_EQ(tid, kTid);
  return kitPolicy;
}

struct PriorityCase {
  const char* name;
  int fifoError;
  void (*script)(ScriptedKit&);
  int policy;         // what the kit gives
  int realtimeAsked;  // 0: never asked
  int niceAsked;      // 0: never asked
  const char* line;
};

void asIs(ScriptedKit&) {}

const PriorityCase kCases[] = {
    {"FifoGranted", 0, asIs, SCHED_RR, 0, 0, "audio thread: real-time priority 20 (SCHED_FIFO)"},
    {"FifoRefusedKitGrants", EPERM, asIs, SCHED_RR, 20, 0,
     "audio thread: real-time priority 20 (SCHED_RR, granted by RealtimeKit)"},
    {"KitStartedToGiveFifo", EPERM, asIs, SCHED_FIFO, 20, 0,
     "audio thread: real-time priority 20 (SCHED_FIFO, granted by RealtimeKit)"},
    {"KitMaximumBelowOurs", EPERM, [](ScriptedKit& k) { k.maxPriority = 9; }, SCHED_RR, 9, 0,
     "audio thread: real-time priority 9 (SCHED_RR, granted by RealtimeKit)"},
    {"KitRefusesRealtimeGrantsNice", EPERM, [](ScriptedKit& k) { k.grantsRealtime = false; }, SCHED_RR, 20, -11,
     "audio thread: no real-time priority (SCHED_FIFO refused: Operation not permitted; RealtimeKit: "
     "org.freedesktop.DBus.Error.AccessDenied); nice -11, granted by RealtimeKit"},
    {"NiceWithinKitMinimum", EPERM,
     [](ScriptedKit& k) {
       k.grantsRealtime = false;
       k.minNice = -5;
     },
     SCHED_RR, 20, -5,
     "audio thread: no real-time priority (SCHED_FIFO refused: Operation not permitted; RealtimeKit: "
     "org.freedesktop.DBus.Error.AccessDenied); nice -5, granted by RealtimeKit"},
    {"BothRefused", EPERM,
     [](ScriptedKit& k) {
       k.grantsRealtime = false;
       k.grantsNice = false;
     },
     SCHED_RR, 20, -11,
     "audio thread: no real-time priority (SCHED_FIFO refused: Operation not permitted; RealtimeKit: "
     "org.freedesktop.DBus.Error.AccessDenied); normal priority"},
    {"NoBus", EPERM, [](ScriptedKit& k) { k.maxPriority = k.minNice = k.rtTimeMax = std::nullopt; }, SCHED_RR, 0, 0,
     "audio thread: no real-time priority (SCHED_FIFO refused: Operation not permitted; RealtimeKit: no system bus "
     "(Failed to connect)); normal priority"},
    {"KitAllowsNoRealtime", EPERM, [](ScriptedKit& k) { k.maxPriority = 0; }, SCHED_RR, 0, -11,
     "audio thread: no real-time priority (SCHED_FIFO refused: Operation not permitted; RealtimeKit: it allows no "
     "real-time priority); nice -11, granted by RealtimeKit"},
    {"CpuTimeCannotBeBounded", EPERM,
     [](ScriptedKit& k) {
       k.canLimit = false;
       k.grantsNice = false;
     },
     SCHED_RR, 0, -11,
     "audio thread: no real-time priority (SCHED_FIFO refused: Operation not permitted; RealtimeKit: RLIMIT_RTTIME: "
     "Operation not permitted); normal priority"},
};

void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

class PriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityTest, AsksTheKitOnlyPastARefusalWithinItsBoundsAndSaysWhatItGot) {
  const PriorityCase& c = GetParam();
  ScriptedKit kit;
  c.script(kit);
  kitPolicy = c.policy;
  const PriorityOutcome outcome = plat::audio::raisePriority({kTid, c.fifoError}, kit, &policyGiven);
  EXPECT_EQ(plat::audio::priorityLine(outcome), c.line);
  EXPECT_EQ(kit.realtimeAsked, c.realtimeAsked);
  EXPECT_EQ(kit.niceAsked, c.niceAsked);
  if (c.fifoError == 0) {
    EXPECT_EQ(kit.propertiesRead, 0) << "the bus is asked nothing where SCHED_FIFO holds";
  }
  if (kit.realtimeAsked || kit.niceAsked) {
    EXPECT_EQ(kit.tidAsked, kTid);
  }
  // The kit refuses a thread of a process whose real-time CPU time it
  // does not bound.
  if (kit.realtimeAsked) {
    EXPECT_GE(kit.cpuWhenAsked, 0) << "RLIMIT_RTTIME set before asking";
    EXPECT_LE(kit.cpuWhenAsked, *kit.rtTimeMax);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PriorityTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the audio thread does itself: one try of SCHED_FIFO per thread,
// noted with the kernel's id of that thread, however many callbacks follow.
std::atomic<int> fifoTries{0};
int refuseFifo(int priority) {
  EXPECT_EQ(priority, plat::audio::kRealtimePriority);
  fifoTries.fetch_add(1);
  return EPERM;
}

TEST(AudioThreadPriority, EachThreadTriesOnceAndIsNotedByItsKernelId) {
  AudioThreadPriority priority;
  EXPECT_FALSE(priority.seen());
  // The first thread lives on while the second runs, so their ids differ.
  std::atomic<bool> secondDone{false};
  pid_t first = 0;
  std::atomic<bool> firstDone{false};
  std::thread one([&] {
    first = gettid();
    for (int i = 0; i < 3; ++i) priority.enter(&refuseFifo);
    firstDone.store(true);
    while (!secondDone.load()) std::this_thread::yield();
  });
  while (!firstDone.load()) std::this_thread::yield();
  EXPECT_EQ(fifoTries.load(), 1);
  ASSERT_TRUE(priority.seen());
  EXPECT_EQ(priority.seen()->tid, first);
  EXPECT_EQ(priority.seen()->fifoError, EPERM);
  // A stream opened again runs on a new thread, which tries again.
  pid_t second = 0;
  std::thread([&] {
    second = gettid();
    priority.enter(&refuseFifo);
  }).join();
  secondDone.store(true);
  one.join();
  EXPECT_EQ(fifoTries.load(), 2);
  EXPECT_EQ(priority.seen()->tid, second);
}

}  // namespace

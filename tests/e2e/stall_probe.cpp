// How late this machine wakes a thread, on each of its processors, until
// it is told to stop (SIGTERM or SIGINT): one thread a processor, each held
// to it, asks to sleep a millisecond at a time and notes how much later it
// woke. Prints the longest lateness seen, in ms. A machine that stalls (a
// shared host's other guests, a busy processor) stalls the program under
// test with it; the end-to-end tests take such a take again, and only such
// a one, when the program's sound suffered in it.
//
// With `--list=MS` it then also prints, for a bench that sets a program's
// lines beside the machine's stalls, every stall of MS ms or more, one a
// line, "stall <wall-clock seconds> <ms> ms on <k> of <n> processors", the
// time (CLOCK_REALTIME, with ms) being when the thread should have woken;
// and last "stalls over 10/20/40 ms: a/b/c". Stalls seen at once on several
// processors overlap in time, and are one stall of the machine: they are
// merged, and counted once, at the longest lateness among them.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stop{false};

std::int64_t nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

constexpr std::int64_t kMs = 1'000'000;
constexpr std::array<std::int64_t, 3> kCountedOverMs = {10, 20, 40};

// One late wake-up, by wall clock: from when the thread should have woken
// to when it did; or, merged, the span of several that overlap and the
// longest of them.
struct Stall {
  std::int64_t fromNs, untilNs, lateNs;
  unsigned cpu;
};

// The stalls worth keeping, shared by the watchers. They are rare (a few a
// minute on a quiet machine), so a lock taken only after one costs the
// watching nothing.
class StallLog {
 public:
  explicit StallLog(std::int64_t keepFromNs) : keepFromNs_(keepFromNs) {}
  bool keeping() const { return keepFromNs_ > 0; }
  void note(std::int64_t lateNs, unsigned cpu) {
    if (!keeping() || lateNs < keepFromNs_) return;
    const std::int64_t wokeNs = nowNs(CLOCK_REALTIME);
    std::lock_guard lock(mutex_);
    stalls_.push_back({wokeNs - lateNs, wokeNs, lateNs, cpu});
  }
  // What the watchers saw, merged where they overlap, in time order.
  std::vector<Stall> merged(std::vector<std::set<unsigned>>& cpusOf) {
    std::lock_guard lock(mutex_);
    std::sort(stalls_.begin(), stalls_.end(), [](const Stall& a, const Stall& b) { return a.fromNs < b.fromNs; });
    std::vector<Stall> out;
    for (const Stall& s : stalls_) {
      if (!out.empty() && s.fromNs <= out.back().untilNs) {
        // The machine's stall is as long as the longest single wake-up in
        // it: processors that stalled one after the other do not add up.
        Stall& last = out.back();
        last.untilNs = std::max(last.untilNs, s.untilNs);
        last.lateNs = std::max(last.lateNs, s.lateNs);
        cpusOf.back().insert(s.cpu);
        continue;
      }
      out.push_back(s);
      cpusOf.push_back({s.cpu});
    }
    return out;
  }

 private:
  const std::int64_t keepFromNs_;
  std::mutex mutex_;
  std::vector<Stall> stalls_;
};

void watch(unsigned cpu, std::atomic<std::int64_t>& longest, StallLog& log) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  constexpr std::int64_t kSleepNs = 1'000'000;
  while (!stop.load(std::memory_order_relaxed)) {
    const std::int64_t before = nowNs(CLOCK_MONOTONIC);
    const timespec nap{0, kSleepNs};
    nanosleep(&nap, nullptr);
    const std::int64_t late = nowNs(CLOCK_MONOTONIC) - before - kSleepNs;
    log.note(late, cpu);
    std::int64_t seen = longest.load(std::memory_order_relaxed);
    while (late > seen && !longest.compare_exchange_weak(seen, late)) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double listFromMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--list=", 7) == 0 && std::atof(argv[i] + 7) > 0) {
      listFromMs = std::atof(argv[i] + 7);
    } else {
      std::fprintf(stderr, "usage: %s [--list=MS]\n", argv[0]);
      return 2;
    }
  }
  // A shell starts a job in the background with SIGINT ignored, and an
  // ignored signal is dropped, never waited for: both are taken as they
  // come.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Only the main thread takes the signal: the watchers inherit the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::atomic<std::int64_t> longest{0};
  // The counts start at 10 ms, whatever is listed.
  const std::int64_t listFromNs = static_cast<std::int64_t>(listFromMs * kMs);
  StallLog log(listFromMs > 0 ? std::min(listFromNs, kCountedOverMs.front() * kMs) : 0);
  std::vector<std::thread> watchers;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned cpu = 0; cpu < cpus; ++cpu) watchers.emplace_back(watch, cpu, std::ref(longest), std::ref(log));
  int got = 0;
  sigwait(&signals, &got);
  stop = true;
  for (std::thread& w : watchers) w.join();
  std::printf("%.1f\n", static_cast<double>(longest.load()) / 1e6);
  if (!log.keeping()) return 0;
  std::vector<std::set<unsigned>> cpusOf;
  const std::vector<Stall> stalls = log.merged(cpusOf);
  std::array<int, kCountedOverMs.size()> over{};
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    const std::int64_t lateNs = stalls[i].lateNs;
    for (std::size_t k = 0; k < over.size(); ++k)
      if (lateNs > kCountedOverMs[k] * kMs) ++over[k];
    if (lateNs < listFromNs) continue;
    std::printf("stall %lld.%03lld %.1f ms on %zu of %u processors\n",
                static_cast<long long>(stalls[i].fromNs / 1'000'000'000),
                static_cast<long long>(stalls[i].fromNs % 1'000'000'000 / kMs), static_cast<double>(lateNs) / 1e6,
                cpusOf[i].size(), cpus);
  }
  std::printf("stalls over %lld/%lld/%lld ms: %d/%d/%d\n", static_cast<long long>(kCountedOverMs[0]),
              static_cast<long long>(kCountedOverMs[1]), static_cast<long long>(kCountedOverMs[2]), over[0], over[1],
              over[2]);
  return 0;
}

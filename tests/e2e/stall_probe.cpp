// How late this machine wakes a thread, on each of its processors, until
// it is told to stop (SIGTERM or SIGINT): one thread a processor, each held
// to it, asks to sleep a millisecond at a time and notes how much later it
// woke. Prints the longest lateness seen, in ms. A machine that stalls (a
// shared host's other guests, a busy processor) stalls the program under
// test with it; the end-to-end tests take such a take again, and only such
// a one, when the program's sound suffered in it.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stop{false};

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void watch(unsigned cpu, std::atomic<std::int64_t>& longest) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  constexpr std::int64_t kSleepNs = 1'000'000;
  while (!stop.load(std::memory_order_relaxed)) {
    const std::int64_t before = nowNs();
    const timespec nap{0, kSleepNs};
    nanosleep(&nap, nullptr);
    const std::int64_t late = nowNs() - before - kSleepNs;
    std::int64_t seen = longest.load(std::memory_order_relaxed);
    while (late > seen && !longest.compare_exchange_weak(seen, late)) {
    }
  }
}

}  // namespace

int main() {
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
  std::vector<std::thread> watchers;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned cpu = 0; cpu < cpus; ++cpu) watchers.emplace_back(watch, cpu, std::ref(longest));
  int got = 0;
  sigwait(&signals, &got);
  stop = true;
  for (std::thread& w : watchers) w.join();
  std::printf("%.1f\n", static_cast<double>(longest.load()) / 1e6);
  return 0;
}

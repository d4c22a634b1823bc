#pragma once
// Real-time scheduling for the audio thread, in two halves.
//
// The audio thread asks for SCHED_FIFO itself, once, at its first callback,
// and notes what it got in one atomic word: a system call, nothing that
// allocates, logs or waits. Where that is refused (a desktop user has no
// RLIMIT_RTPRIO), the output watcher, which may wait and print, asks
// RealtimeKit on the system bus to raise that thread by its kernel id, each
// call bounded by a timeout, falls back to a higher nice level that
// RealtimeKit grants, or leaves the thread as it is; and says which in one
// line. So the audio thread never waits on the bus.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plat::audio {

// The real-time priority asked for, and the nice level where none is
// granted: both of them what desktop sound servers ask for their own
// threads, high enough above the desktop, low enough below the kernel's.
inline constexpr int kRealtimePriority = 20;
inline constexpr int kHighNice = -11;

// What the audio thread tried, for the watcher to finish.
class AudioThreadPriority {
 public:
  AudioThreadPriority() = default;
  // A thread whose owner raises it itself (PipeWire raises its data thread,
  // above the level this program would ask): its priority is only noted,
  // never changed, and said as `owner`'s.
  explicit AudioThreadPriority(const char* owner) : owner_(owner) {}
  // Sets SCHED_FIFO at `priority` on the calling thread: 0, or the errno.
  using SetFifo = int (*)(int priority);
  static int setFifo(int priority);

  struct Seen {
    pid_t tid = 0;      // the kernel's id of the audio thread
    int fifoError = 0;  // 0: SCHED_FIFO granted
    // Of a thread its owner raised: how it runs, and whose it is.
    const char* owner = nullptr;
    int policy = 0;
    int level = 0;  // its real-time priority, or its nice level
  };

  // On the audio thread, at each callback: the first on a thread tries (or
  // notes how its owner left it), every later one costs a load.
  void enter(SetFifo set = &setFifo) noexcept;
  // The latest audio thread's try, once it has made one (any thread).
  std::optional<Seen> seen() const;

 private:
  // The tid in the high half, the errno in the low (for an owner's thread,
  // its policy and level); 0 before any try.
  std::atomic<std::uint64_t> word_{0};
  const char* owner_ = nullptr;
  // Keeps a negative nice level in the word's low half.
  static constexpr int kLevelBias = 1000;
};

// RealtimeKit's interface, as the decision uses it; a fake in the tests.
// Every call gives false (or nothing) with the reason in `why`.
class RealtimeKit {
 public:
  virtual ~RealtimeKit() = default;
  // An integer property of org.freedesktop.RealtimeKit1:
  // MaxRealtimePriority, MinNiceLevel, RTTimeUSecMax.
  virtual std::optional<long long> property(const char* name, std::string& why) = 0;
  // The process's RLIMIT_RTTIME (soft and hard) to at most `usec`, which
  // RealtimeKit asks of a process before it raises any of its threads.
  virtual bool limitRealtimeCpu(long long usec, std::string& why) = 0;
  virtual bool makeThreadRealtime(pid_t tid, int priority, std::string& why) = 0;
  virtual bool makeThreadHighPriority(pid_t tid, int nice, std::string& why) = 0;
};

// RealtimeKit on the system bus, through a connection of its own (closed
// with the object); each call waits at most kBusTimeoutMs.
inline constexpr int kBusTimeoutMs = 500;
std::unique_ptr<RealtimeKit> systemRealtimeKit();

struct PriorityOutcome {
  // Given: as the thread's owner set it (`owner`).
  enum class Way { Fifo, RealtimeKit, Nice, Unchanged, Given };
  Way way = Way::Unchanged;
  int level = 0;        // the real-time priority, or the nice level
  int policy = 0;       // SCHED_FIFO or SCHED_RR, where real-time
  std::string refused;  // why there is no real-time priority
  const char* owner = nullptr;
};

// The scheduling policy a thread of this process runs under, as
// sched_getscheduler gives it.
using PolicyOf = int (*)(pid_t tid);
int policyOf(pid_t tid);

// Finishes what the audio thread began: past a refused SCHED_FIFO, asks
// the kit for real-time priority within its maximum, then for a nice level
// within its minimum. The policy granted is read back: RealtimeKit gives
// SCHED_RR unless it was started to give SCHED_FIFO.
PriorityOutcome raisePriority(const AudioThreadPriority::Seen& seen, RealtimeKit& kit, PolicyOf policy = &policyOf);

// The line said of it, "qv418: " aside.
std::string priorityLine(const PriorityOutcome& outcome);

}  // namespace plat::audio

/*
 * Raises the audio thread's scheduling in two steps joined by one atomic word. The audio thread
 * calls enter, which packs its kernel id and the result of its try into the word; another thread
 * unpacks that with seen and passes it to raisePriority. That function settles at once where the
 * thread has an owner or got SCHED_FIFO, and otherwise asks the kit for real-time priority, then
 * for a nice level. priorityLine turns the outcome into text and changes nothing.
 */
#include "platform/audio/realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace plat::audio {

int AudioThreadPriority::setFifo(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  // pthread functions return the error number and need not set errno, so the result can be stored
  // as it is.
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void AudioThreadPriority::enter(SetFifo set) noexcept {
  // An output's thread can change (a stream opened again), so the try is
  // kept per thread, not per output.
  thread_local pid_t self = 0;
  if (self == 0) self = gettid();
  const std::uint64_t word = word_.load(std::memory_order_relaxed);
  // Only the thread named in the word may skip: a new thread finds another id there, tries for
  // itself and overwrites the old result.
  if (word != 0 && static_cast<pid_t>(word >> 32) == self) return;
  std::uint32_t low = 0;
  if (owner_) {
    // As its owner left it: the policy, and the priority or nice level.
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    sched_getparam(0, &param);
    // On Linux the nice level belongs to the thread, so 0 here means the calling one. Nice -11 is
    // stored as 989, and seen subtracts the bias again.
    const int level = policy == SCHED_FIFO || policy == SCHED_RR ? param.sched_priority : getpriority(PRIO_PROCESS, 0);
    low =
        (static_cast<std::uint32_t>(policy & 0xff) << 16) | (static_cast<std::uint32_t>(level + kLevelBias) & 0xffffu);
  } else {
    low = static_cast<std::uint32_t>(set(kRealtimePriority));
  }
  // Id and result go in with a single store, so a reader can't pair one thread's id with another's
  // result. Nothing else is published through the word, so relaxed order is enough.
  word_.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(self)) << 32) | low, std::memory_order_relaxed);
}

std::optional<AudioThreadPriority::Seen> AudioThreadPriority::seen() const {
  const std::uint64_t word = word_.load(std::memory_order_relaxed);
  if (word == 0) return std::nullopt;
  const auto tid = static_cast<pid_t>(word >> 32);
  if (!owner_) return Seen{tid, static_cast<int>(word & 0xffffffffu)};
  return Seen{.tid = tid,
              .owner = owner_,
              .policy = static_cast<int>(word >> 16 & 0xffu),
              .level = static_cast<int>(word & 0xffffu) - kLevelBias};
}

namespace {

// Real-time priority through the kit: false, with the reason, where any
// step is refused. The kit refuses a process whose real-time CPU time is
// unbounded or bounded above its own maximum, so that is set first.
bool realtimeThroughKit(pid_t tid, RealtimeKit& kit, int& priority, std::string& why) {
  const auto most = kit.property("MaxRealtimePriority", why);
  if (!most) return false;
  // A maximum of 99 gives 20, a maximum of 10 gives 10.
  priority = static_cast<int>(std::min<long long>(kRealtimePriority, *most));
  if (priority < 1) {
    why = "it allows no real-time priority";
    return false;
  }
  const auto cpu = kit.property("RTTimeUSecMax", why);
  // The chain stops at the first refusal, so `why` holds the reason of the step that failed.
  return cpu && kit.limitRealtimeCpu(*cpu, why) && kit.makeThreadRealtime(tid, priority, why);
}

bool niceThroughKit(pid_t tid, RealtimeKit& kit, int& nice) {
  // This reason is dropped: the outcome reports why real-time priority was refused, not why the
  // nice level was.
  std::string why;
  const auto least = kit.property("MinNiceLevel", why);
  if (!least) return false;
  // The less negative level wins: a minimum of -15 gives -11, a minimum of -5 gives -5. At 0 or
  // above there is nothing to gain, and no request is sent.
  nice = static_cast<int>(std::max<long long>(kHighNice, *least));
  return nice < 0 && kit.makeThreadHighPriority(tid, nice, why);
}

}  // namespace

int policyOf(pid_t tid) {
  const int policy = sched_getscheduler(tid);
  return policy < 0 ? SCHED_OTHER : policy & ~SCHED_RESET_ON_FORK;
}

PriorityOutcome raisePriority(const AudioThreadPriority::Seen& seen, RealtimeKit& kit, PolicyOf policy) {
  using Way = PriorityOutcome::Way;
  // The owner must be tested first: seen leaves fifoError at 0 for such a thread, which the next
  // test would take for a granted SCHED_FIFO.
  if (seen.owner) return {.way = Way::Given, .level = seen.level, .policy = seen.policy, .owner = seen.owner};
  if (seen.fifoError == 0) return {Way::Fifo, kRealtimePriority, SCHED_FIFO, {}};
  PriorityOutcome outcome;
  outcome.refused = std::string("SCHED_FIFO refused: ") + std::strerror(seen.fifoError);
  int priority = 0;
  std::string why;
  if (realtimeThroughKit(seen.tid, kit, priority, why)) return {Way::RealtimeKit, priority, policy(seen.tid), {}};
  // Both reasons are kept, in the order tried, and stay in the outcome even when a nice level is
  // then granted.
  outcome.refused += "; RealtimeKit: " + why;
  int nice = 0;
  if (niceThroughKit(seen.tid, kit, nice)) {
    outcome.way = Way::Nice;
    outcome.level = nice;
  }
  return outcome;
}

std::string priorityLine(const PriorityOutcome& outcome) {
  const std::string level = std::to_string(outcome.level);
  const std::string policy = outcome.policy == SCHED_FIFO ? "SCHED_FIFO"
                             : outcome.policy == SCHED_RR ? "SCHED_RR"
                                                          : "policy " + std::to_string(outcome.policy);
  switch (outcome.way) {
    case PriorityOutcome::Way::Fifo: return "audio thread: real-time priority " + level + " (" + policy + ")";
    case PriorityOutcome::Way::RealtimeKit:
      return "audio thread: real-time priority " + level + " (" + policy + ", granted by RealtimeKit)";
    case PriorityOutcome::Way::Nice:
      return "audio thread: no real-time priority (" + outcome.refused + "); nice " + level +
             ", granted by RealtimeKit";
    case PriorityOutcome::Way::Given: {
      const std::string whose = std::string("audio thread: ") + outcome.owner + ", ";
      if (outcome.policy == SCHED_FIFO || outcome.policy == SCHED_RR)
        return whose + "real-time priority " + level + " (" + policy + "), as its owner set it";
      return whose + "no real-time priority; " + (outcome.level == 0 ? "normal priority" : "nice " + level) +
             ", as its owner left it";
    }
    case PriorityOutcome::Way::Unchanged: break;
  }
  return "audio thread: no real-time priority (" + outcome.refused + "); normal priority";
}

}  // namespace plat::audio

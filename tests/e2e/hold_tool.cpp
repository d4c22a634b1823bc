// Holds a process, or one thread of it alone, for a while, as a machine or
// a debugger does to a sound server or to a program's audio thread: the
// end-to-end tests and the hold bench hold the test's own sound server or
// the program's audio thread around a Run and in the middle of one, and
// judge what was heard against the hold that was really made.
//
//   hold_tool [--at WALL] --ms N --process PID      SIGSTOP, then SIGCONT
//   hold_tool [--at WALL] --ms N --thread TID       that thread alone (ptrace)
//   hold_tool [--at WALL] --ms N --audio-of PID     the audio thread of PID
//   hold_tool --find-audio PID                      prints "TID COMM", holds nothing
//
// WALL is a moment on the wall clock (CLOCK_REALTIME seconds, the clock the
// tests stamp a press, a line of the program and a stall on); without it
// the hold begins at once. Once it has let go it prints one line:
//
//   held FROM TO MS KIND ID COMM
//
// FROM is when the target was seen stopped (every thread of the process in
// its stop, or the thread in its ptrace stop), TO when it was let go, MS
// the span between, in ms: the hold as it was made, not as it was asked
// (a tool woken late holds longer, and says so). It asks for real-time
// priority, so that a busy machine does not stretch the hold; where that
// is refused it holds all the same, and says so on standard error.
//
// A thread is held by PTRACE_SEIZE and PTRACE_INTERRUPT, and let go by
// PTRACE_DETACH: the other threads of its process run on, as they do when
// only the audio thread is kept off the processor. That needs the right to
// trace the process (root, as the test command runs). SIGINT, SIGTERM and
// SIGHUP are held off while it holds, so that a tool told to end lets go
// first; a process stopped by a tool killed outright stays stopped, and the
// scripts send it SIGCONT as they end.
//
// The audio thread of a program is its one thread at a real-time policy:
// the program asks SCHED_FIFO for its audio thread at its first callback
// (libpulse's loop thread, the silent output's), and PipeWire raises its
// data thread itself. Where none is (a user refused real-time priority),
// it is libpulse's loop thread by its name, `threaded-ml`. Anything else
// (none, or several) is no audio thread found: the threads are listed.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kNsPerS = 1'000'000'000;

std::int64_t nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerS + ts.tv_nsec;
}

timespec asTimespec(std::int64_t ns) { return {static_cast<time_t>(ns / kNsPerS), static_cast<long>(ns % kNsPerS)}; }

std::string wallText(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(ns / kNsPerS),
                static_cast<long long>(ns % kNsPerS / 1000));
  return text;
}

struct Thread {
  pid_t tid = 0;
  std::string comm;
  int policy = -1;
  char state = '?';
};

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/.../stat, after the name in parentheses (which
// may hold spaces and parentheses of its own).
char stateOf(const std::string& statPath) {
  const std::string stat = firstLine(statPath);
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

std::vector<Thread> threadsOf(pid_t pid) {
  std::vector<Thread> threads;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return threads;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    Thread t;
    t.tid = static_cast<pid_t>(std::atoi(e->d_name));
    t.comm = firstLine(dir + "/" + e->d_name + "/comm");
    t.policy = sched_getscheduler(t.tid) & ~SCHED_RESET_ON_FORK;
    t.state = stateOf(dir + "/" + e->d_name + "/stat");
    threads.push_back(t);
  }
  closedir(d);
  return threads;
}

const char* policyName(int policy) {
  switch (policy) {
    case SCHED_OTHER: return "SCHED_OTHER";
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    case SCHED_BATCH: return "SCHED_BATCH";
    case SCHED_IDLE: return "SCHED_IDLE";
    default: return "unknown";
  }
}

bool findAudioThread(pid_t pid, Thread& found) {
  const std::vector<Thread> threads = threadsOf(pid);
  std::vector<Thread> realtime, pulseLoop;
  for (const Thread& t : threads) {
    if (t.policy == SCHED_FIFO || t.policy == SCHED_RR) realtime.push_back(t);
    if (t.comm == "threaded-ml") pulseLoop.push_back(t);
  }
  if (realtime.size() == 1) found = realtime.front();
  if (realtime.empty() && pulseLoop.size() == 1) found = pulseLoop.front();
  if (found.tid) return true;
  std::fprintf(stderr, "hold_tool: no one audio thread in process %d (%zu at a real-time policy); its threads:\n",
               static_cast<int>(pid), realtime.size());
  for (const Thread& t : threads)
    std::fprintf(stderr, "  %d %s %s\n", static_cast<int>(t.tid), t.comm.c_str(), policyName(t.policy));
  return false;
}

bool stopped(char state) { return state == 'T' || state == 't'; }

bool allStopped(pid_t pid) {
  const std::vector<Thread> threads = threadsOf(pid);
  if (threads.empty()) return false;
  for (const Thread& t : threads)
    if (!stopped(t.state)) return false;
  return true;
}

// A hold of a whole process or of one of its threads: `take` stops it and
// returns once it is seen stopped, `keptStill` says whether it still is,
// `letGo` lets it go on.
class Hold {
 public:
  virtual ~Hold() = default;
  virtual bool take(std::string& why) = 0;
  virtual bool keptStill() = 0;
  virtual bool letGo(std::string& why) = 0;
};

class ProcessHold : public Hold {
 public:
  explicit ProcessHold(pid_t pid) : pid_(pid) {}
  bool take(std::string& why) override {
    if (kill(pid_, SIGSTOP) != 0) return fail(why, "SIGSTOP");
    // Each thread stops as it next leaves the kernel or wakes; one in an
    // uninterruptible wait only once that ends. Held means every one of
    // them stopped.
    const std::int64_t until = nowNs(CLOCK_MONOTONIC) + kNsPerS;
    while (!allStopped(pid_)) {
      if (nowNs(CLOCK_MONOTONIC) > until) {
        why = "process " + std::to_string(pid_) + " was not seen stopped within 1 s of SIGSTOP";
        kill(pid_, SIGCONT);
        return false;
      }
      const timespec nap{0, 50'000};
      nanosleep(&nap, nullptr);
    }
    return true;
  }
  bool keptStill() override { return allStopped(pid_); }
  bool letGo(std::string& why) override { return kill(pid_, SIGCONT) == 0 || fail(why, "SIGCONT"); }

 private:
  bool fail(std::string& why, const char* what) {
    why = std::string(what) + " to process " + std::to_string(pid_) + ": " + std::strerror(errno);
    return false;
  }
  const pid_t pid_;
};

class ThreadHold : public Hold {
 public:
  explicit ThreadHold(pid_t tid) : tid_(tid) {}
  bool take(std::string& why) override {
    if (ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) return fail(why, "PTRACE_SEIZE");
    seized_ = true;
    if (ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) != 0) return fail(why, "PTRACE_INTERRUPT");
    // The thread is not this tool's child: only __WALL waits for it.
    int status = 0;
    if (waitpid(tid_, &status, __WALL) != tid_) return fail(why, "waitpid");
    if (!WIFSTOPPED(status)) {
      why = "thread " + std::to_string(tid_) + " ended instead of stopping";
      seized_ = false;
      return false;
    }
    return true;
  }
  // A traced thread leaves its stop only when its tracer lets it.
  bool keptStill() override { return stopped(stateOf("/proc/" + std::to_string(tid_) + "/stat")); }
  bool letGo(std::string& why) override {
    if (!seized_) return true;
    seized_ = false;
    return ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) == 0 || fail(why, "PTRACE_DETACH");
  }

 private:
  bool fail(std::string& why, const char* what) {
    why = std::string(what) + " of thread " + std::to_string(tid_) + ": " + std::strerror(errno);
    if (seized_ && what != std::string("PTRACE_DETACH")) {
      std::string ignored;
      letGo(ignored);
    }
    return false;
  }
  const pid_t tid_;
  bool seized_ = false;
};

// Above PipeWire's data thread (88), which a held thread of PipeWire's may
// be, below the kernel's own (99).
constexpr int kOwnPriority = 90;

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--at WALL] --ms N (--process PID | --thread TID | --audio-of PID)\n"
               "       %s --find-audio PID\n",
               self, self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double atS = 0, ms = 0;
  pid_t process = 0, thread = 0, audioOf = 0, findAudio = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    const char* value = argv[++i];
    if (arg == "--at") atS = std::atof(value);
    else if (arg == "--ms") ms = std::atof(value);
    else if (arg == "--process") process = std::atoi(value);
    else if (arg == "--thread") thread = std::atoi(value);
    else if (arg == "--audio-of") audioOf = std::atoi(value);
    else if (arg == "--find-audio") findAudio = std::atoi(value);
    else return usage(argv[0]);
  }
  if (findAudio > 0) {
    Thread t;
    if (!findAudioThread(findAudio, t)) return 1;
    std::printf("%d %s\n", static_cast<int>(t.tid), t.comm.c_str());
    return 0;
  }
  if (!(ms > 0) || (process > 0) + (thread > 0) + (audioOf > 0) != 1) return usage(argv[0]);

  const sched_param param{kOwnPriority};
  if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
    std::fprintf(stderr, "hold_tool: no real-time priority (%s); a busy machine may lengthen the hold\n",
                 std::strerror(errno));
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
    std::fprintf(stderr, "hold_tool: memory not locked (%s)\n", std::strerror(errno));

  if (atS > 0) {
    const timespec at = asTimespec(static_cast<std::int64_t>(atS * 1e9));
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
  // The audio thread is looked for at the moment of the hold: a stream
  // given up and made anew may be rendered by a new thread.
  std::string kind = process > 0 ? "process" : "thread";
  pid_t id = process > 0 ? process : thread;
  std::string comm;
  if (audioOf > 0) {
    Thread t;
    if (!findAudioThread(audioOf, t)) return 1;
    id = t.tid;
    comm = t.comm;
  } else {
    comm = firstLine("/proc/" + std::to_string(id) + "/comm");
  }
  ProcessHold processHold(id);
  ThreadHold threadHold(id);
  Hold& hold = kind == "process" ? static_cast<Hold&>(processHold) : threadHold;

  // Told to end while it holds, it lets go first; the signal ends it once
  // it has (a blocked signal stays pending until then).
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGHUP);
  sigprocmask(SIG_BLOCK, &ends, nullptr);
  std::string why;
  if (!hold.take(why)) {
    std::fprintf(stderr, "hold_tool: %s\n", why.c_str());
    return 1;
  }
  const std::int64_t fromWall = nowNs(CLOCK_REALTIME);
  const std::int64_t from = nowNs(CLOCK_MONOTONIC);
  const timespec until = asTimespec(from + static_cast<std::int64_t>(ms * 1e6));
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  // Someone else let it go meanwhile: the hold was shorter than any time
  // this tool could print.
  const bool still = hold.keptStill();
  const bool letGo = hold.letGo(why);
  const std::int64_t to = nowNs(CLOCK_MONOTONIC);
  const std::int64_t toWall = fromWall + (to - from);
  if (!letGo) {
    std::fprintf(stderr, "hold_tool: %s\n", why.c_str());
    return 1;
  }
  if (!still) {
    std::fprintf(stderr, "hold_tool: %s %d went on before it was let go\n", kind.c_str(), static_cast<int>(id));
    return 3;
  }
  std::printf("held %s %s %.3f %s %d %s\n", wallText(fromWall).c_str(), wallText(toWall).c_str(),
              static_cast<double>(to - from) / 1e6, kind.c_str(), static_cast<int>(id), comm.c_str());
  std::fflush(stdout);
  sigprocmask(SIG_UNBLOCK, &ends, nullptr);
  return 0;
}

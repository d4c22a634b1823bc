// How long the machine kept the threads that matter to a take from running
// when they could: every thread of the program under test and of the sound
// server in use, until it is told to stop (SIGTERM or SIGINT). The stall
// probe measures threads of its own; a take's trouble may come of these
// being held while the probe's were not, or of nothing the machine did.
//
// The kernel keeps, for each thread, the time it spent runnable but not run
// (/proc/PID/task/TID/schedstat, its second number, in ns), and adds each
// such wait only when the thread is run again: a wait of 50 ms shows, as
// measured here, as one step of 49 ms in the sample after it ended, never
// as a slope. A thread blocked by its own doing (a lock, a page fault, a
// read) or stopped (SIGSTOP, ptrace) adds nothing, so whatever this lists
// the machine did, and a hold it does not list was no wait of a runnable
// thread. Each sample reads that number of every thread, through a file
// kept open, every `--every` ms (4 by default); a thread that waited for at
// least half the time between two samples goes on waiting into the next,
// so a thread that the machine let run only in slivers (one of several on
// a busy processor) shows as one wait. Each wait of `--from` ms (10) or
// more is printed as it ends, one a line:
//   wait <wall-clock seconds it began> <ms> ms <program|server> <tid> <thread's name>
// the time (CLOCK_REALTIME, as the stall probe's and the stamped lines')
// being the sample that showed it less what it waited: at most a sample's
// time later than it began. Last, what was watched:
//   watched <n> threads of the program, <m> of the server (<names>); <k> samples, <late> late by 10 ms or more
//
// The program is `--program=PID`; the server is every process named as one
// (pulseaudio, pipewire, wireplumber, pipewire-pulse) whose XDG_RUNTIME_DIR
// or PIPEWIRE_RUNTIME_DIR is a `--server-dir` given: the test's own, never
// another's, found again twice a second (a test may kill its server and
// start it anew), their threads and the program's every 100 ms.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::atomic<bool> stop{false};
void onSignal(int) { stop = true; }

std::int64_t nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string readSmall(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

std::string comm(const std::string& path) {
  std::string name = readSmall(path);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<int> numbersIn(const std::string& dir) {
  std::vector<int> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') out.push_back(std::atoi(e->d_name));
  closedir(d);
  return out;
}

// One thread watched: its schedstat kept open (a read from offset 0 reads
// it afresh), its runqueue wait at the last sample, and a wait under way.
struct Watched {
  int fd = -1;
  bool server = false;
  std::string name;
  std::int64_t waitedNs = 0;
  std::int64_t lastWall = 0, lastMono = 0;
  std::int64_t heldFrom = 0, heldNs = 0;  // heldNs > 0: waiting since heldFrom
};

// The runqueue wait of a thread so far (ns), or -1 once it has gone.
std::int64_t waited(int fd) {
  char buf[128];
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return -1;
  buf[n] = 0;
  unsigned long long onCpu = 0, wait = 0;
  if (std::sscanf(buf, "%llu %llu", &onCpu, &wait) != 2) return -1;
  return static_cast<std::int64_t>(wait);
}

class Witness {
 public:
  Witness(int program, std::vector<std::string> serverDirs, std::int64_t fromNs)
      : program_(program), serverDirs_(std::move(serverDirs)), fromNs_(fromNs) {}

  ~Witness() {
    for (auto& [tid, w] : threads_) close(w.fd);
  }

  void findServers() {
    if (serverDirs_.empty()) return;
    static const std::set<std::string> kServers = {"pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"};
    servers_.clear();
    for (int pid : numbersIn("/proc")) {
      // Each process is looked at once: reading every name twice a second
      // cost the machine more than all the sampling.
      if (others_.count(pid)) continue;
      const std::string base = "/proc/" + std::to_string(pid);
      if (!kServers.count(comm(base + "/comm"))) {
        others_.insert(pid);
        continue;
      }
      const std::string env = readSmall(base + "/environ");
      for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = std::min(env.find('\0', at), env.size());
        const std::string var = env.substr(at, end - at);
        for (const std::string& dir : serverDirs_)
          if (var == "XDG_RUNTIME_DIR=" + dir || var == "PIPEWIRE_RUNTIME_DIR=" + dir) servers_.insert(pid);
        at = end + 1;
      }
    }
  }

  // Every thread of the program and the servers, each new one from its
  // wait now on.
  void findThreads(std::int64_t wall, std::int64_t mono) {
    std::vector<std::pair<int, bool>> pids;
    if (program_ > 0) pids.push_back({program_, false});
    for (int pid : servers_) pids.push_back({pid, true});
    for (auto [pid, server] : pids) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      for (int tid : numbersIn(tasks)) {
        if (threads_.count(tid)) continue;
        const std::string at = tasks + "/" + std::to_string(tid);
        Watched w;
        w.fd = open((at + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
        if (w.fd < 0) continue;
        w.waitedNs = waited(w.fd);
        if (w.waitedNs < 0) {
          close(w.fd);
          continue;
        }
        w.server = server;
        w.name = comm(at + "/comm");
        w.lastWall = wall;
        w.lastMono = mono;
        threads_.emplace(tid, w);
        (server ? serverThreads_ : programThreads_)++;
        if (server) serverNames_.insert(comm("/proc/" + std::to_string(pid) + "/comm"));
      }
    }
  }

  // One sample of every thread watched.
  void sample(std::int64_t wall, std::int64_t mono) {
    samples_++;
    for (auto it = threads_.begin(); it != threads_.end();) {
      Watched& w = it->second;
      const std::int64_t now = waited(w.fd);
      if (now < 0) {
        end(it->first, w);
        close(w.fd);
        it = threads_.erase(it);
        continue;
      }
      const std::int64_t delta = now - w.waitedNs;
      const std::int64_t between = mono - w.lastMono;
      w.waitedNs = now;
      w.lastWall = wall;
      w.lastMono = mono;
      if (delta > 0 && 2 * delta >= between) {
        // A wait that ended since the last sample: begun that long before
        // now, or, after waits before it, part of one longer wait.
        if (!w.heldNs) w.heldFrom = wall - delta;
        w.heldNs += delta;
      } else {
        end(it->first, w);
      }
      ++it;
    }
  }

  void endAll() {
    for (auto& [tid, w] : threads_) end(tid, w);
  }

  void noteLate(std::int64_t lateNs) {
    if (lateNs >= 10'000'000) lateSamples_++;
  }

  void summary() const {
    std::string names;
    for (const std::string& n : serverNames_) names += (names.empty() ? "" : " ") + n;
    std::printf("watched %d threads of the program, %d of the server (%s); %lld samples, %lld late by 10 ms or more\n",
                programThreads_, serverThreads_, names.empty() ? "none found" : names.c_str(),
                static_cast<long long>(samples_), static_cast<long long>(lateSamples_));
  }

 private:
  void end(int tid, Watched& w) {
    if (w.heldNs >= fromNs_) {
      std::printf("wait %lld.%06lld %.1f ms %s %d %s\n", static_cast<long long>(w.heldFrom / 1'000'000'000),
                  static_cast<long long>(w.heldFrom % 1'000'000'000 / 1000), static_cast<double>(w.heldNs) / 1e6,
                  w.server ? "server" : "program", tid, w.name.c_str());
      // Said as it ends: a take whose witness is killed keeps what it saw.
      std::fflush(stdout);
    }
    w.heldNs = 0;
  }

  const int program_;
  const std::vector<std::string> serverDirs_;
  const std::int64_t fromNs_;
  std::set<int> servers_, others_;
  std::map<int, Watched> threads_;
  std::set<std::string> serverNames_;
  int programThreads_ = 0, serverThreads_ = 0;
  std::int64_t samples_ = 0, lateSamples_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double everyMs = 4, fromMs = 10;
  int program = 0;
  std::vector<std::string> serverDirs;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--every=", 8) == 0 && std::atof(a + 8) > 0) everyMs = std::atof(a + 8);
    else if (std::strncmp(a, "--from=", 7) == 0 && std::atof(a + 7) > 0) fromMs = std::atof(a + 7);
    else if (std::strncmp(a, "--program=", 10) == 0) program = std::atoi(a + 10);
    else if (std::strncmp(a, "--server-dir=", 13) == 0 && a[13]) serverDirs.push_back(a + 13);
    else {
      std::fprintf(stderr, "usage: %s [--every=MS] [--from=MS] [--program=PID] [--server-dir=DIR]...\n", argv[0]);
      return 2;
    }
  }
  // A shell starts a job in the background with SIGINT ignored: both are
  // taken as they come.
  struct sigaction act {};
  act.sa_handler = onSignal;
  sigaction(SIGINT, &act, nullptr);
  sigaction(SIGTERM, &act, nullptr);
  Witness witness(program, serverDirs, static_cast<std::int64_t>(fromMs * 1e6));
  const std::int64_t everyNs = static_cast<std::int64_t>(everyMs * 1e6);
  // Threads are looked for every 100 ms, servers every 500 ms.
  const std::int64_t threadsEvery = std::max<std::int64_t>(1, 100'000'000 / everyNs);
  const std::int64_t serversEvery = 5 * threadsEvery;
  std::int64_t due = nowNs(CLOCK_MONOTONIC);
  for (std::int64_t n = 0; !stop; ++n) {
    const std::int64_t mono = nowNs(CLOCK_MONOTONIC), wall = nowNs(CLOCK_REALTIME);
    witness.noteLate(mono - due);
    if (n % serversEvery == 0) witness.findServers();
    witness.sample(wall, mono);
    if (n % threadsEvery == 0) witness.findThreads(wall, mono);
    due += everyNs;
    // A witness held up itself loses nothing (the waits add up in the
    // kernel): it samples on from now, not to catch up.
    if (due < mono) due = mono + everyNs;
    const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
  const std::int64_t mono = nowNs(CLOCK_MONOTONIC), wall = nowNs(CLOCK_REALTIME);
  witness.sample(wall, mono);
  witness.endAll();
  witness.summary();
  return 0;
}

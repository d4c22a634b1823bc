#pragma once
// What the sound server costs the machine: its processes' CPU and wake-ups,
// read from /proc. The server is found by the other end of its sockets (the
// pulse socket the program connects to, and PipeWire's own socket beside it
// when a PipeWire pulse server answers), so a figure is never taken from
// some other user's or test's server.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The process that accepts connections on a unix socket, or 0.
inline pid_t socketPeer(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return close(fd), 0;
  path.copy(address.sun_path, path.size());
  pid_t pid = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) pid = peer.pid;
  }
  close(fd);
  return pid;
}

// The pulse server's processes: the one behind the pulse socket (as
// libpulse finds it: PULSE_SERVER, else the runtime folder's pulse/native),
// and PipeWire's daemon, which does the mixing behind pipewire-pulse.
inline std::vector<pid_t> soundServerPids() {
  std::vector<pid_t> pids;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtimeDir = runtime ? runtime : "/run/user/" + std::to_string(getuid());
  std::string pulse = runtimeDir + "/pulse/native";
  if (const char* server = std::getenv("PULSE_SERVER"); server && std::string(server).rfind("unix:", 0) == 0)
    pulse = std::string(server).substr(5);
  if (const pid_t pid = socketPeer(pulse)) pids.push_back(pid);
  const pid_t pipewire = socketPeer(runtimeDir + "/pipewire-0");
  if (pipewire && (pids.empty() || pids.front() != pipewire)) pids.push_back(pipewire);
  return pids;
}

inline std::string processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// CPU seconds used and context switches (a thread put to sleep or taken off
// the CPU: each one a wake-up to come) of every thread, so far.
struct ProcessCost {
  double cpuSeconds = 0;
  long switches = 0;
};

inline ProcessCost processCost(pid_t pid) {
  ProcessCost cost;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the command name, which may hold spaces, in brackets.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) user = std::atol(field.c_str());
    if (i == 15) {
      system = std::atol(field.c_str());
      break;
    }
  }
  cost.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line))
      if (line.find("ctxt_switches:") != std::string::npos)
        cost.switches += std::atol(line.substr(line.find(':') + 1).c_str());
  }
  return cost;
}

// The servers' cost over a stretch: start(), then share() after it.
class ServerCost {
 public:
  explicit ServerCost(std::vector<pid_t> pids) : pids_(std::move(pids)) {}
  void start() { before_ = total(); }
  // CPU in % of one core and wake-ups a second since start().
  void share(double seconds, double& cpuPercent, double& wakeupsPerSecond) const {
    const ProcessCost now = total();
    cpuPercent = 100 * (now.cpuSeconds - before_.cpuSeconds) / seconds;
    wakeupsPerSecond = static_cast<double>(now.switches - before_.switches) / seconds;
  }
  std::string names() const {
    std::string s;
    for (pid_t pid : pids_) s += (s.empty() ? "" : " + ") + processName(pid) + " " + std::to_string(pid);
    return s;
  }
  bool found() const { return !pids_.empty(); }

 private:
  ProcessCost total() const {
    ProcessCost sum;
    for (pid_t pid : pids_) {
      const ProcessCost c = processCost(pid);
      sum.cpuSeconds += c.cpuSeconds;
      sum.switches += c.switches;
    }
    return sum;
  }
  std::vector<pid_t> pids_;
  ProcessCost before_;
};

}  // namespace bench

#pragma once
// CPU time as the kernel counts it, for the benchmarks' cost figures, and
// how busy the machine was meanwhile.
#include <sys/resource.h>
#include <time.h>

#include <fstream>
#include <string>

namespace bench {

// The calling thread's CPU time, in seconds.
inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The whole process's CPU time (every thread, user and system), in seconds.
inline double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The machine's load average over 1, 5 and 15 minutes: the figures mean
// little on a busy machine, so they say how busy it was.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench

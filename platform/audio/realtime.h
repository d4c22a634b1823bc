#pragma once
// The audio thread asks for real-time scheduling once, from the thread
// itself; without the privilege for it the thread keeps its normal
// priority, and nothing is said.
#include <pthread.h>
#include <sched.h>

namespace plat::audio {

inline void becomeRealtime() {
  thread_local bool asked = false;
  if (asked) return;
  asked = true;
  sched_param param{};
  param.sched_priority = 20;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace plat::audio

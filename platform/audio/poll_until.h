#pragma once
// A bounded wait on a sound server: asks `done` every `every` until it
// holds or `within` has gone by, so that a server that never answers costs
// no more than that.

#include <chrono>
#include <thread>

namespace plat::audio {

template <typename Done>
bool pollUntil(std::chrono::milliseconds within, std::chrono::milliseconds every, Done done) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace plat::audio

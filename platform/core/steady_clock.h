#pragma once
#include <chrono>

#include "platform/core/scheduler.h"

namespace plat {

// The platform clock of a real run: the monotonic clock, in nanoseconds
// since the object was made. Safe to read from any thread.
class SteadyClock : public ClockSource {
 public:
  Nanos now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace plat

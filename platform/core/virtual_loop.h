#pragma once
// An event loop on a virtual clock, for tests and benchmarks: time moves only
// when told, and each timer fires at exactly its due time.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/core/platform.h"

namespace plat {

class VirtualLoop : public EventLoop {
 public:
  VirtualLoop() = default;
  // Takes the other loop's time, tasks and quit code (a test starts afresh).
  VirtualLoop& operator=(VirtualLoop&& other) noexcept;

  Nanos now() const override { return nowNs_; }
  void wakeUpAt(std::optional<Nanos>) override {}
  // From any thread: the sync thread posts a store's report.
  void post(std::function<void()> task) override;
  // Turns until quit() or nothing is left to do; answers the quit code.
  int run() override;
  void quit(int code) override { quitCode_ = code; }
  std::optional<int> quitCode() const { return quitCode_; }

  // Moves the clock without firing anything: the loop is busy, or late.
  void setNowMs(double ms) { nowNs_ = static_cast<Nanos>(ms * kNanosPerMs); }
  double nowMs() const { return static_cast<double>(nowNs_) / kNanosPerMs; }
  // One turn of the loop: the posted tasks, then the timers due now.
  void turn();
  // Moves time forward by ms, turning the loop at every due time on the way.
  void advanceMs(double ms);

 private:
  bool hasTasks();
  Nanos nowNs_ = 0;
  std::mutex tasksMutex_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> quitCode_;
};

}  // namespace plat

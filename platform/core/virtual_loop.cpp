#include "platform/core/virtual_loop.h"

#include <stdexcept>

namespace plat {

namespace {
// A chain of zero-period timers never lets virtual time move on; a test that
// builds one must turn the loop by hand.
constexpr int kMaxTurnsPerAdvance = 1'000'000;
}  // namespace

void VirtualLoop::turn() {
  std::deque<std::function<void()>> tasks;
  tasks.swap(tasks_);
  for (auto& task : tasks) {
    platform().scheduler().beginInputEvent();
    platform().dispatch("posted task", task);
  }
  platform().scheduler().fireDue();
}

void VirtualLoop::advanceMs(double ms) {
  const Nanos target = nowNs_ + static_cast<Nanos>(ms * kNanosPerMs);
  for (int turns = 0;; ++turns) {
    if (turns > kMaxTurnsPerAdvance) throw std::runtime_error("virtual loop: timers never let time advance");
    const auto next = platform().scheduler().nextDue();
    if (!tasks_.empty() && (!next || *next > nowNs_)) {
      turn();
      continue;
    }
    if (!next || *next > target) break;
    if (*next > nowNs_) nowNs_ = *next;
    turn();
  }
  nowNs_ = target;
}

int VirtualLoop::run() {
  while (!quitCode_) {
    if (!tasks_.empty()) {
      turn();
      continue;
    }
    const auto next = platform().scheduler().nextDue();
    if (!next) break;
    if (*next > nowNs_) nowNs_ = *next;
    turn();
  }
  return quitCode_.value_or(0);
}

}  // namespace plat

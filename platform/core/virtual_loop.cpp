/*
 * Runs posted tasks and due timers against a clock that jumps straight from one due time to the
 * next. Both advanceMs() and run() ask the scheduler for the next due time, set the clock to it
 * and call turn(), but advanceMs() stops at its target while run() goes on until quit or idle.
 */
#include "platform/core/virtual_loop.h"

#include <stdexcept>

namespace plat {

namespace {
// A chain of zero-period timers never lets virtual time move on; a test that
// builds one must turn the loop by hand.
constexpr int kMaxTurnsPerAdvance = 1'000'000;
}  // namespace

VirtualLoop& VirtualLoop::operator=(VirtualLoop&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(tasksMutex_, other.tasksMutex_);
  nowNs_ = other.nowNs_;
  tasks_ = std::move(other.tasks_);
  quitCode_ = other.quitCode_;
  return *this;
}

void VirtualLoop::post(std::function<void()> task) {
  std::lock_guard lock(tasksMutex_);
  tasks_.push_back(std::move(task));
}

bool VirtualLoop::hasTasks() {
  std::lock_guard lock(tasksMutex_);
  return !tasks_.empty();
}

void VirtualLoop::turn() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasksMutex_);
    // Takes the whole queue and releases the lock before running it, so a task may call post()
    // without deadlock; what it posts waits for the next turn.
    tasks.swap(tasks_);
  }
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
    if (hasTasks() && (!next || *next > nowNs_)) {
      turn();
      continue;
    }
    if (!next || *next > target) break;
    // An overdue timer fires at the present time; the clock is not turned back to it.
    if (*next > nowNs_) nowNs_ = *next;
    turn();
  }
  nowNs_ = target;
}

int VirtualLoop::run() {
  while (!quitCode_) {
    if (hasTasks()) {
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

#include "platform/core/scheduler.h"

#include <algorithm>

#include "platform/core/controls.h"

namespace plat {

namespace {
// The shortest period a timer runs at: a Period below it (0 and negative
// included) would fire at every turn of the loop, burn a core and starve
// input; at 10 ms the fastest tempo is still an audible roll.
constexpr int kShortestPeriodMs = 10;

Nanos effectivePeriod(const Timer& timer) {
  return static_cast<Nanos>(std::max(timer.periodMs(), kShortestPeriodMs)) * kNanosPerMs;
}
}  // namespace

void Scheduler::arm(Timer& timer) {
  const Nanos now = clock_.now();
  const Nanos period = effectivePeriod(timer);
  Nanos base = now;
  if (firingDueNs_) {
    const Nanos late = now - *firingDueNs_;
    if (late <= std::max(period / 2, std::min(period, gridTolerance_()))) {
      base = *firingDueNs_;
    } else {
      ++beatMoves_;
      if (onBeatMoved_) onBeatMoved_(late, beatMoves_);
    }
  }
  timer.armedAtNs_ = base;
  timer.dueNs_ = base + period;
  timer.armSerial_ = ++serial_;
  if (!timer.armed_) {
    timer.armed_ = true;
    armed_.push_back(&timer);
  }
  changed();
}

void Scheduler::cancel(Timer& timer) {
  if (!timer.armed_) return;
  timer.armed_ = false;
  std::erase(armed_, &timer);
  changed();
}

void Scheduler::periodChanged(Timer& timer) {
  if (!timer.armed_) return;
  // Due counts from the arming. If that moment has passed (the tempo slider
  // dragged to a shorter step than has already gone by), it is due now: the
  // user's change, not a late firing, so the beat goes on from the change
  // and no line says a step came late.
  timer.dueNs_ = std::max(timer.armedAtNs_ + effectivePeriod(timer), clock_.now());
  changed();
}

std::optional<Nanos> Scheduler::nextDue() const {
  std::optional<Nanos> next;
  for (const Timer* t : armed_)
    if (!next || t->dueNs_ < *next) next = t->dueNs_;
  return next;
}

int Scheduler::fireDue() {
  const Nanos now = clock_.now();
  struct Due {
    Timer* timer;
    std::uint64_t serial;
    Nanos due;
  };
  std::vector<Due> batch;
  for (Timer* t : armed_)
    if (t->dueNs_ <= now) batch.push_back({t, t->armSerial_, t->dueNs_});
  std::sort(batch.begin(), batch.end(),
            [](const Due& a, const Due& b) { return a.due != b.due ? a.due < b.due : a.serial < b.serial; });

  int fired = 0;
  for (const Due& d : batch) {
    // An earlier Action in this batch may have cancelled, re-armed, delayed
    // or even destroyed this timer: look it up before touching it.
    if (std::find(armed_.begin(), armed_.end(), d.timer) == armed_.end()) continue;
    Timer& t = *d.timer;
    if (t.armSerial_ != d.serial || t.dueNs_ > now) continue;
    const Nanos due = t.dueNs_;
    t.setMode(0);  // cancels: a firing is over before its Action runs
    eventTimeNs_ = due;
    firingDueNs_ = due;
    ++fired;
    if (fire_) fire_(t);
    else t.raise("Action");
    firingDueNs_.reset();
  }
  changed();
  return fired;
}

void Scheduler::changed() {
  if (wakeUp_) wakeUp_(nextDue());
}

}  // namespace plat

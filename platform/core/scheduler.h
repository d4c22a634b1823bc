#pragma once
// One scheduler serves every timer. It owns the due times; the event loop
// only wakes it (a precise QTimer in the program, a virtual clock in tests).
//
// Arming counts from the time of the event being handled: inside a timer's
// Action that is the firing's due time, so a chain of one-shot timers keeps a
// steady beat and never drifts. A firing that was late re-anchors the timer
// it arms to the real time (one late step, never a burst of catch-up steps)
// only when it was late by more than
//
//     max(P / 2, min(P, tolerance))
//
// where P is the armed timer's period (10 ms at the least) and the tolerance
// is the sound output's latency, asked afresh at each arming (it follows the
// output in use). A step late by less than the latency still
// sounds on its grid, so the beat is kept; capping that at P leaves the next
// due time in the future, so keeping it never bursts; and half a period is
// kept whatever the latency. Lateness equal to the bound keeps the grid.
// A re-anchoring moves the beat for good by the firing's lateness, and
// nothing else would show it: a late firing that places no sound counts no
// late play. So each is told, for the program to say.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace plat {

class Timer;

// Nanoseconds on the platform's monotonic clock.
using Nanos = std::int64_t;
constexpr Nanos kNanosPerMs = 1'000'000;

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual Nanos now() const = 0;
};

class Scheduler {
 public:
  explicit Scheduler(const ClockSource& clock) : clock_(clock) {}

  // The event loop is told whenever the earliest due time changes.
  void setWakeUp(std::function<void(std::optional<Nanos> due)> wakeUp) { wakeUp_ = std::move(wakeUp); }

  void arm(Timer& timer);
  void cancel(Timer& timer);
  void periodChanged(Timer& timer);

  std::optional<Nanos> nextDue() const;
  // Fires each timer that was due when the call began, earliest first, each
  // at most once. No timer runs faster than every 10 ms, so input and
  // painting are always served between firings.
  int fireDue();

  // The time of the event being handled: a firing's due time inside a
  // timer's Action, else the time the current input event was taken.
  Nanos eventTime() const { return eventTimeNs_; }
  // Set by the loop as it hands an input event to the program.
  void beginInputEvent() {
    eventTimeNs_ = clock_.now();
    firingDueNs_.reset();
  }

  void setGridTolerance(std::function<Nanos()> tolerance) { gridTolerance_ = std::move(tolerance); }
  void setGridTolerance(Nanos tolerance) {
    setGridTolerance([tolerance] { return tolerance; });
  }

  // Told with how late the firing was, each time a firing re-anchors.
  void setOnBeatMoved(std::function<void(Nanos late, int moves)> told) { onBeatMoved_ = std::move(told); }
  int beatMoves() const { return beatMoves_; }

  // Runs a timer's Action; the loop wraps it in its unhandled-exception path.
  void setFirer(std::function<void(Timer&)> fire) { fire_ = std::move(fire); }

 private:
  void changed();
  const ClockSource& clock_;
  std::vector<Timer*> armed_;
  std::uint64_t serial_ = 0;
  Nanos eventTimeNs_ = 0;
  std::function<Nanos()> gridTolerance_ = [] { return Nanos{0}; };
  std::optional<Nanos> firingDueNs_;  // set while a timer's Action runs
  int beatMoves_ = 0;
  std::function<void(Nanos, int)> onBeatMoved_;
  std::function<void(std::optional<Nanos>)> wakeUp_;
  std::function<void(Timer&)> fire_;
};

}  // namespace plat

#pragma once
// The event loop's side of a Run, for the tests of an output's machine on a
// virtual clock: at each turn, a step due by now tells the output that
// sounds are coming and, where lit, places its sound at its due time, as
// the sequencer does. The mixer's records of where each sound started are
// kept, to be found where the scripted server says they were heard.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/audio/engine.h"
#include "virtual_system.h"

namespace testing_support {

class StepRun {
 public:
  static constexpr plat::Nanos kStepNs = 150 * plat::kNanosPerMs;

  StepRun(plat::audio::MixerEngine& engine, const plat::ClockSource& platform, const VirtualSystem& system)
      : engine_(engine), platform_(platform), system_(system) {}

  // Run, as the sequencer does: the output woken, then the first step one
  // period from now.
  void run() {
    startedFrames_.clear();
    placedAt_.clear();
    runAt_ = system_.t;
    engine_.wake();
    nextDue_ = platform_.now() + kStepNs;
    running_ = true;
  }
  void stop() { running_ = false; }
  // Unlit, the steps place no sound (but still say sounds are coming).
  bool lit = true;

  // A turn of the event loop.
  void turn() {
    if (running_ && platform_.now() >= nextDue_) {
      engine_.wake();
      if (lit) {
        engine_.play(0, nextDue_, 0.5f, 0.5f);
        placedAt_.push_back(system_.t);
      }
      nextDue_ += kStepNs;
    }
    plat::audio::MixEvent e;
    while (engine_.mixer().takeEvent(e)) {
      if (e.kind == plat::audio::MixEvent::Kind::Started) startedFrames_.push_back(e.frame);
      // A start not yet begun that a re-anchoring moved to keep its time.
      if (e.kind == plat::audio::MixEvent::Kind::Moved)
        for (std::int64_t& f : startedFrames_)
          if (f == e.requestedFrame) f = e.frame;
      // One that a re-anchoring dropped, its time passed, whether it had
      // started waiting or was still on its way: never heard.
      if (e.kind == plat::audio::MixEvent::Kind::Dropped) {
        const auto waiting = std::find(startedFrames_.begin(), startedFrames_.end(), e.requestedFrame);
        if (waiting != startedFrames_.end()) *waiting = -1;
        else startedFrames_.push_back(-1);
      }
    }
  }

  plat::Nanos runAt() const { return runAt_; }
  // When each step was placed, on the system clock.
  const std::vector<plat::Nanos>& placedAt() const { return placedAt_; }
  // The mixer's frame of each step's start.
  const std::vector<std::int64_t>& startedFrames() const { return startedFrames_; }
  // Where each step was heard, by the server's word of a frame (-1: never).
  using HeardAt = std::function<std::optional<plat::Nanos>(std::int64_t)>;
  std::vector<plat::Nanos> heard(const HeardAt& heardAt) const {
    std::vector<plat::Nanos> times;
    for (std::int64_t f : startedFrames_) {
      const auto t = heardAt(f);
      times.push_back(t ? *t : -1);
    }
    return times;
  }
  // How far step k was heard off the grid of the first, in ms.
  static double offGridMs(const std::vector<plat::Nanos>& times, std::size_t k) {
    return static_cast<double>(times[k] - times[0] - static_cast<plat::Nanos>(k) * kStepNs) / plat::kNanosPerMs;
  }

 private:
  plat::audio::MixerEngine& engine_;
  const plat::ClockSource& platform_;
  const VirtualSystem& system_;
  bool running_ = false;
  plat::Nanos runAt_ = 0;
  plat::Nanos nextDue_ = 0;
  std::vector<plat::Nanos> placedAt_;
  std::vector<std::int64_t> startedFrames_;
};

}  // namespace testing_support

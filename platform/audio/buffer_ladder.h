#pragma once
// How big the output's buffer should be. A small buffer keeps a step close
// to its event; on a busy machine it runs dry, and every time it does the
// listener hears a gap. So the buffer grows a rung after underruns (at once,
// and as far as it takes, after one drop-out longer than the buffer), and
// comes back down only after a long stretch without one.
//
// Pure logic on the watcher thread's clock; the output applies the buffer.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/core/scheduler.h"

namespace plat::audio {

class BufferLadder {
 public:
  // The buffers (ms), smallest first: the first is what a quiet machine
  // plays with. Measured on a quiet desktop, a pulse server did not hold a
  // stream of 15 or 20 ms, nor always one of 40 (a thread there can wake
  // 10 to 20 ms late a few times a minute): 45 held for every step, on
  // PulseAudio and on PipeWire's pulse server alike. A step sequencer loses
  // nothing by a later start; a drop-out is heard.
  static constexpr std::array<double, 4> kRungsMs = {45, 60, 90, 120};
  // Two drop-outs within this long of each other grow the buffer: one alone
  // may be a hiccup of the machine, two in a short while are not. A burst
  // of underruns within a second (the server often says so twice for one
  // gap) is one drop-out.
  static constexpr int kDropoutsToGrow = 2;
  static constexpr Nanos kGrowWithinNs = 30'000 * kNanosPerMs;
  static constexpr Nanos kBurstNs = 1'000 * kNanosPerMs;
  // A stretch this long without an underrun shrinks it by a rung.
  static constexpr Nanos kCleanStretchNs = 300'000 * kNanosPerMs;

  // How a change is said: what happened, what a clean stretch lacked, and
  // what is now so many ms.
  struct Words {
    const char* happened;
    const char* without;
    const char* now;
  };
  static constexpr Words kBufferWords = {"sound ran dry", "drop-out", "buffer"};

  struct Change {
    double bufferMs;
    int underruns;  // that made it grow; 0 when it shrinks
    Words words;
    // The line that says so, for standard error, with the figure its words
    // name and, after a comma, what else it moves (", lead 29 ms").
    std::string line(double shownMs, const std::string& also = "") const;
  };

  // The buffer's rungs by default; another ladder of the same rule may climb
  // rungs of its own (the lead's extra margin for late steps).
  explicit BufferLadder(std::span<const double> rungsMs = kRungsMs, Words words = kBufferWords)
      : rungs_(rungsMs), words_(words) {}

  double bufferMs() const { return rungs_[rung_]; }

  // A new output takes over: its underrun count starts again from 0, the
  // rung stays (the machine is as busy as it was).
  void restartCount(Nanos now);
  // The output's underruns so far at `now`, and the longest gap among them
  // (ms) where the output can tell; answers a change of buffer, if one is
  // due.
  std::optional<Change> update(int underruns, Nanos now, double longestGapMs = 0);

 private:
  std::span<const double> rungs_;
  Words words_;
  std::size_t rung_ = 0;
  int counted_ = 0;         // underruns seen so far
  int sinceChange_ = 0;     // of them, since the last change
  int dropouts_ = 0;        // the drop-outs they make, since the last change
  Nanos dropoutNs_ = 0;     // when the last drop-out began
  Nanos cleanSinceNs_ = 0;  // the last underrun or change
  bool started_ = false;
};

}  // namespace plat::audio

#pragma once
// A held stream, noticed while the hold lasts: the server, its graph or the
// output's own audio thread has taken none of the mixer's frames for longer
// than the output's lead. Without this the program learns of a hold only
// when the stream plays again, and says it after the fact. The watcher
// looks often (a few times a cycle of the graph would be wasted: a hold
// shorter than the lead costs nothing heard) and hands each look here.

#include <cstdint>
#include <optional>

#include "platform/core/scheduler.h"

namespace plat::audio {

class HoldWatch {
 public:
  struct Seen {
    enum class Kind : std::uint8_t { Held, Back };
    Kind kind;
    // Held: how long nothing was taken, so far; Back: how long the hold
    // lasted.
    Nanos forNs;
  };

  // One look: how many renders the mixer has made, whether the output in
  // use should be rendering now (a stream placed and playing), the time,
  // and how long a stream may take nothing before it counts as held.
  std::optional<Seen> look(std::uint64_t renders, bool rendering, Nanos now, Nanos holdAfterNs) {
    if (!rendering) {
      started_ = false;
      played_ = false;
      held_ = false;
      return std::nullopt;
    }
    if (!started_ || renders != renders_) {
      // A stream is held once it has played: one that never did is a start
      // that has not come, which the output itself gives up in time.
      played_ = started_;
      renders_ = renders;
      advancedAt_ = now;
      started_ = true;
      if (!held_) return std::nullopt;
      held_ = false;
      return Seen{Seen::Kind::Back, now - heldSince_};
    }
    if (held_ || !played_ || now - advancedAt_ <= holdAfterNs) return std::nullopt;
    held_ = true;
    heldSince_ = advancedAt_;
    return Seen{Seen::Kind::Held, now - advancedAt_};
  }
  bool held() const { return held_; }

 private:
  bool started_ = false;
  bool played_ = false;
  bool held_ = false;
  std::uint64_t renders_ = 0;
  Nanos advancedAt_ = 0;
  Nanos heldSince_ = 0;
};

}  // namespace plat::audio

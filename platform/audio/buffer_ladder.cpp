#include "platform/audio/buffer_ladder.h"

namespace plat::audio {

std::string BufferLadder::Change::line(double shownMs) const {
  const std::string now = std::string(words.now) + " now " + std::to_string(static_cast<int>(shownMs)) + " ms";
  if (underruns > 0) return std::string(words.happened) + " " + std::to_string(underruns) + " times: " + now;
  const auto minutes = std::to_string(kCleanStretchNs / 60'000 / kNanosPerMs);
  return std::string("no ") + words.without + " for " + minutes + " minutes: " + now;
}

void BufferLadder::restartCount(Nanos now) {
  counted_ = 0;
  if (!started_) cleanSinceNs_ = now;
  started_ = true;
}

std::optional<BufferLadder::Change> BufferLadder::update(int underruns, Nanos now) {
  if (!started_) restartCount(now);
  if (underruns > counted_) {
    sinceChange_ += underruns - counted_;
    counted_ = underruns;
    cleanSinceNs_ = now;
    if (dropouts_ == 0 || now - dropoutNs_ >= kBurstNs) {
      // A drop-out long after the last one makes a new count.
      dropouts_ = dropouts_ > 0 && now - dropoutNs_ <= kGrowWithinNs ? dropouts_ + 1 : 1;
      dropoutNs_ = now;
    }
    if (dropouts_ >= kDropoutsToGrow && rung_ + 1 < rungs_.size()) {
      const Change change{rungs_[++rung_], sinceChange_, words_};
      sinceChange_ = 0;
      dropouts_ = 0;
      return change;
    }
    return std::nullopt;
  }
  if (rung_ > 0 && now - cleanSinceNs_ >= kCleanStretchNs) {
    cleanSinceNs_ = now;
    sinceChange_ = 0;
    dropouts_ = 0;
    return Change{rungs_[--rung_], 0, words_};
  }
  return std::nullopt;
}

}  // namespace plat::audio

#include "platform/audio/buffer_ladder.h"

#include "platform/core/say.h"

namespace plat::audio {

std::string BufferLadder::Change::line(double shownMs, const std::string& also) const {
  const std::string now =
      std::string(words.now) + " now " + std::to_string(static_cast<int>(shownMs + 0.5)) + " ms" + also;
  if (underruns > 0) return std::string(words.happened) + " " + times(underruns) + ": " + now;
  const auto minutes = std::to_string(kCleanStretchNs / 60'000 / kNanosPerMs);
  return std::string("no ") + words.without + " for " + minutes + " minutes: " + now;
}

void BufferLadder::restartCount(Nanos now) {
  counted_ = 0;
  if (!started_) cleanSinceNs_ = now;
  started_ = true;
}

std::optional<BufferLadder::Change> BufferLadder::update(int underruns, Nanos now, double longestGapMs) {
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
    // A gap as long as the buffer: the machine stalled for twice what the
    // buffer holds, and will again. Wait for no second one, and climb to a
    // buffer that would have held it.
    const bool longGap = longestGapMs > 0 && longestGapMs >= bufferMs();
    const double neededMs = bufferMs() + longestGapMs;
    if ((longGap || dropouts_ >= kDropoutsToGrow) && rung_ + 1 < rungs_.size()) {
      ++rung_;
      while (longGap && rung_ + 1 < rungs_.size() && rungs_[rung_] < neededMs) ++rung_;
      const Change change{rungs_[rung_], sinceChange_, words_};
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

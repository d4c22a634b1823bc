#pragma once
// A bar of clicks as the sink played it: where each click began in a
// recording, and how far each lies from the grid its first onset sets.
// Steps that come late can be begun together on one frame: their clicks
// add up, so an onset's height says how many it holds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

struct Onset {
  std::int64_t frame = 0;
  float peak = 0;  // within its first `peakFrames`
};

// Each rise to `threshold` after `quietFrames` below it, in [from, to).
inline std::vector<Onset> findOnsets(const std::vector<float>& samples, std::int64_t from, std::int64_t to,
                                     float threshold, int quietFrames, int peakFrames) {
  std::vector<Onset> onsets;
  to = std::min<std::int64_t>(to, static_cast<std::int64_t>(samples.size()));
  std::int64_t quiet = 0;
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to; ++i) {
    if (std::fabs(samples[static_cast<std::size_t>(i)]) < threshold) {
      ++quiet;
      continue;
    }
    if (quiet >= quietFrames) {
      float peak = 0;
      for (std::int64_t j = i; j < std::min<std::int64_t>(to, i + peakFrames); ++j)
        peak = std::max(peak, std::fabs(samples[static_cast<std::size_t>(j)]));
      onsets.push_back({i, peak});
    }
    quiet = 0;
  }
  return onsets;
}

struct Bar {
  int steps = 0;                  // played
  int heard = 0;                  // clicks heard, every onset's added
  int doubled = 0;                // clicks heard on the frame of another
  int flams = 0;                  // onsets nearest a step of the grid that one before them took
  double worstMs = 0;             // the largest offset from the grid, either way
  std::vector<double> offsetsMs;  // of each onset, in order
  std::vector<int> clicks;        // of each onset
  int lost() const { return std::max(0, steps - heard); }
};

// The onsets of a bar of `steps` steps `periodFrames` apart against the grid
// the first onset sets; each holds as many clicks as its peak is times one
// click's.
inline Bar barAgainstGrid(const std::vector<Onset>& onsets, float clickPeak, int steps, double periodFrames,
                          double rate) {
  Bar bar;
  bar.steps = steps;
  long lastStep = -1;
  for (const Onset& o : onsets) {
    const double sinceFirst = static_cast<double>(o.frame - onsets.front().frame);
    const long step = std::lround(sinceFirst / periodFrames);
    const double offsetMs = (sinceFirst - static_cast<double>(step) * periodFrames) * 1000 / rate;
    if (step == lastStep) ++bar.flams;
    lastStep = step;
    const int clicks = std::max(1, static_cast<int>(std::lround(o.peak / clickPeak)));
    bar.heard += clicks;
    bar.doubled += clicks - 1;
    bar.worstMs = std::max(bar.worstMs, std::fabs(offsetMs));
    bar.offsetsMs.push_back(offsetMs);
    bar.clicks.push_back(clicks);
  }
  return bar;
}

}  // namespace bench

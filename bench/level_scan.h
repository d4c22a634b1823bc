#pragma once
// What a sink monitor finds in the sound, sample by sample, whichever
// server it records from: each onset (a rise above a threshold after
// 100 ms of quiet) and each drop-out (a run of silence of 2 ms or more,
// counted only while asked). Below -80 dB is silence: a sound's own zero
// crossings never stay there for 2 ms, but a stream that ran dry leaves
// the sink exact zeros.
#include <atomic>
#include <cmath>
#include <cstdint>

namespace bench {

class LevelScan {
 public:
  static constexpr float kSilence = 1e-4f;
  static constexpr double kDropoutSeconds = 0.002;

  explicit LevelScan(float onsetThreshold) : threshold_(onsetThreshold) {}

  // Scans `frames` samples at `rate`, calling `onset(i)` for each sample
  // that begins an onset. One thread scans; the counts are read from any.
  template <class OnOnset>
  void scan(const float* samples, int frames, double rate, OnOnset&& onset) {
    const bool counting = counting_;
    const auto dropoutFrames = static_cast<std::int64_t>(kDropoutSeconds * rate);
    for (int i = 0; i < frames; ++i) {
      const float level = std::fabs(samples[i]);
      silent_ = level < kSilence ? silent_ + 1 : 0;
      if (silent_ == dropoutFrames && counting) ++dropouts_;
      if (level < threshold_) {
        ++quiet_;
        continue;
      }
      if (static_cast<double>(quiet_) > rate / 10) onset(i);
      quiet_ = 0;
      heard_ = true;
    }
  }

  // Whether anything has reached the threshold yet.
  bool heard() const { return heard_; }
  // Drop-outs are counted only between these two calls.
  void countDropouts(bool on) { counting_ = on; }
  int dropouts() const { return dropouts_; }

 private:
  float threshold_;
  std::int64_t quiet_ = 0, silent_ = 0;
  std::atomic<bool> counting_{false};
  std::atomic<bool> heard_{false};
  std::atomic<int> dropouts_{0};
};

}  // namespace bench

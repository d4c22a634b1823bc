#pragma once
// Listens to what reaches the sound server's default sink (its monitor) and
// finds two things in it: each onset (a rise above a threshold after 100 ms
// of quiet), timed on the system clock, and each drop-out (a run of silence
// of 2 ms or more while something should sound). Onsets want small
// fragments of the recording, to be timed well; drop-outs do not, and large
// fragments cost the server fewer wake-ups.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/scheduler.h"

namespace bench {

class SinkMonitor {
 public:
  static constexpr double kRate = 44100;
  // Below -80 dB is silence: a sound's own zero crossings never stay there
  // for 2 ms, but a stream that ran dry leaves the sink exact zeros.
  static constexpr float kSilence = 1e-4f;
  static constexpr int kDropoutFrames = 88;  // 2 ms

  SinkMonitor(const plat::ClockSource& clock, float onsetThreshold, int fragmentFrames)
      : clock_(clock), threshold_(onsetThreshold) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kRate), 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(fragmentFrames * sizeof(float));
    int error = 0;
    pa_ = pa_simple_new(nullptr, "audio_bench", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "monitor", &spec, nullptr, &attr,
                        &error);
    if (!pa_) {
      std::fprintf(stderr, "cannot record the sink's monitor: %s\n", pa_strerror(error));
      std::exit(1);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~SinkMonitor() {
    stop_ = true;
    thread_.join();
    pa_simple_free(pa_);
  }
  std::vector<plat::Nanos> onsets() {
    std::lock_guard lock(mutex_);
    return onsets_;
  }
  // Drop-outs are counted only between these two calls.
  void countDropouts(bool on) { counting_ = on; }
  int dropouts() const { return dropouts_; }

 private:
  void run() {
    constexpr int kChunk = 64;
    float chunk[kChunk];
    std::int64_t quiet = 0;
    std::int64_t silent = 0;
    while (!stop_) {
      if (pa_simple_read(pa_, chunk, sizeof chunk, nullptr) < 0) return;
      const plat::Nanos now = clock_.now();
      const plat::Nanos latency = static_cast<plat::Nanos>(pa_simple_get_latency(pa_, nullptr)) * 1000;
      const bool counting = counting_;
      for (int i = 0; i < kChunk; ++i) {
        const float level = std::fabs(chunk[i]);
        silent = level < kSilence ? silent + 1 : 0;
        if (silent == kDropoutFrames && counting) ++dropouts_;
        if (level < threshold_) {
          ++quiet;
          continue;
        }
        if (quiet > kRate / 10) {
          // The chunk's last frame was captured `latency` ago.
          const plat::Nanos at = now - latency - static_cast<plat::Nanos>((kChunk - 1 - i) * 1e9 / kRate);
          std::lock_guard lock(mutex_);
          onsets_.push_back(at);
        }
        quiet = 0;
      }
    }
  }

  const plat::ClockSource& clock_;
  float threshold_;
  pa_simple* pa_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> counting_{false};
  std::atomic<int> dropouts_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<plat::Nanos> onsets_;
};

}  // namespace bench

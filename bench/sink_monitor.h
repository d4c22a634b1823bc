#pragma once
// Listens to what reaches a sink of the sound server (its monitor; the
// default sink's unless told) and finds two things in it: each onset (a
// rise above a threshold after 100 ms of quiet), timed on the system
// clock, and each drop-out (a run of silence of 2 ms or more while
// something should sound). Onsets want small fragments of the recording,
// to be timed well; drop-outs do not, and large fragments cost the server
// fewer wake-ups.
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

inline constexpr double kMonitorRate = 44100;

// A mono recording of a sink's monitor, in fragments of the given size;
// says why and ends the benchmark if the server refuses.
inline pa_simple* recordMonitor(const char* source, std::uint32_t fragmentBytes) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kMonitorRate), 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = fragmentBytes;
  int error = 0;
  pa_simple* pa =
      pa_simple_new(nullptr, "audio_bench", PA_STREAM_RECORD, source, "monitor", &spec, nullptr, &attr, &error);
  if (!pa) {
    std::fprintf(stderr, "cannot record %s: %s\n", source, pa_strerror(error));
    std::exit(1);
  }
  return pa;
}

class SinkMonitor {
 public:
  static constexpr double kRate = kMonitorRate;
  // Below -80 dB is silence: a sound's own zero crossings never stay there
  // for 2 ms, but a stream that ran dry leaves the sink exact zeros.
  static constexpr float kSilence = 1e-4f;
  static constexpr int kDropoutFrames = 88;  // 2 ms

  SinkMonitor(const plat::ClockSource& clock, float onsetThreshold, int fragmentFrames,
              const char* source = "@DEFAULT_MONITOR@")
      : clock_(clock), threshold_(onsetThreshold) {
    pa_ = recordMonitor(source, static_cast<std::uint32_t>(fragmentFrames * sizeof(float)));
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
  // Whether anything has reached the threshold yet.
  bool heard() const { return heard_; }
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
        heard_ = true;
      }
    }
  }

  const plat::ClockSource& clock_;
  float threshold_;
  pa_simple* pa_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> counting_{false};
  std::atomic<bool> heard_{false};
  std::atomic<int> dropouts_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<plat::Nanos> onsets_;
};

}  // namespace bench

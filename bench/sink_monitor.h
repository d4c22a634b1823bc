#pragma once
// Listens to what reaches a sink of the sound server (its monitor; the
// default sink's unless told) and finds its onsets, timed on the system
// clock, and its drop-outs (bench/level_scan.h). Onsets want small
// fragments of the recording, to be timed well; drop-outs do not, and
// large fragments cost the server fewer wake-ups.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/level_scan.h"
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
  SinkMonitor(const plat::ClockSource& clock, float onsetThreshold, int fragmentFrames,
              const char* source = "@DEFAULT_MONITOR@")
      : clock_(clock), scan_(onsetThreshold) {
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
  bool heard() const { return scan_.heard(); }
  void countDropouts(bool on) { scan_.countDropouts(on); }
  int dropouts() const { return scan_.dropouts(); }

 private:
  void run() {
    constexpr int kChunk = 64;
    float chunk[kChunk];
    while (!stop_) {
      if (pa_simple_read(pa_, chunk, sizeof chunk, nullptr) < 0) return;
      const plat::Nanos now = clock_.now();
      const plat::Nanos latency = static_cast<plat::Nanos>(pa_simple_get_latency(pa_, nullptr)) * 1000;
      scan_.scan(chunk, kChunk, kMonitorRate, [&](int i) {
        // The chunk's last frame was captured `latency` ago.
        const plat::Nanos at = now - latency - static_cast<plat::Nanos>((kChunk - 1 - i) * 1e9 / kMonitorRate);
        std::lock_guard lock(mutex_);
        onsets_.push_back(at);
      });
    }
  }

  const plat::ClockSource& clock_;
  LevelScan scan_;
  pa_simple* pa_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<plat::Nanos> onsets_;
};

}  // namespace bench

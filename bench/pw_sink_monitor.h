#pragma once
// What reaches a sink of a PipeWire server, heard from its monitor through
// a stream of PipeWire's own: each onset (a rise above a threshold after
// 100 ms of quiet) timed on the system clock by the graph's own time, and
// each drop-out, as SinkMonitor finds them through a pulse server
// (bench/level_scan.h). The graph says
// exactly when each cycle began; a sink's monitor hands on, in a cycle,
// what the sink took in the cycle before, so each buffer's first sample was
// at the sink one cycle (the buffer's length) before the cycle it came in.
// The stream asks for no cycle of its own: the graph keeps its default.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bench/level_scan.h"
#include "platform/core/scheduler.h"

namespace bench {

class PwSinkMonitor {
 public:
  // The default sink's monitor, in one channel at the graph's rate; on the
  // server whose socket `socket` names (its path), else the default one.
  PwSinkMonitor(const plat::ClockSource& clock, float onsetThreshold, const char* socket = nullptr)
      : clock_(clock), scan_(onsetThreshold) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("pw-sink-monitor", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Production",
                          PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_NAME, "audio_bench_monitor", nullptr);
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = &PwSinkMonitor::process;
      return e;
    }();
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    pw_thread_loop_lock(loop_);
    pw_thread_loop_start(loop_);
    core_ = pw_context_connect(context_, socket ? pw_properties_new(PW_KEY_REMOTE_NAME, socket, nullptr) : nullptr, 0);
    if (!core_) {
      std::fprintf(stderr, "no PipeWire server to record the default sink's monitor from\n");
      std::exit(1);
    }
    stream_ = pw_stream_new(core_, "audio_bench monitor", props);
    pw_stream_add_listener(stream_, &listener_, &events, this);
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
      std::fprintf(stderr, "cannot record the default sink's monitor through PipeWire\n");
      std::exit(1);
    }
    pw_thread_loop_unlock(loop_);
  }
  ~PwSinkMonitor() {
    pw_thread_loop_lock(loop_);
    pw_stream_destroy(stream_);
    pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  PwSinkMonitor(const PwSinkMonitor&) = delete;
  PwSinkMonitor& operator=(const PwSinkMonitor&) = delete;

  std::vector<plat::Nanos> onsets() {
    std::lock_guard lock(mutex_);
    return onsets_;
  }
  bool heard() const { return scan_.heard(); }
  void countDropouts(bool on) { scan_.countDropouts(on); }
  int dropouts() const { return scan_.dropouts(); }

 private:
  static plat::Nanos monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<plat::Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  // PipeWire's data thread, at each cycle.
  static void process(void* user) {
    auto& self = *static_cast<PwSinkMonitor*>(user);
    pw_buffer* b = pw_stream_dequeue_buffer(self.stream_);
    if (!b) return;
    const spa_data& data = b->buffer->datas[0];
    pw_time time{};
    pw_stream_get_time_n(self.stream_, &time, sizeof time);
    if (data.data && data.chunk && time.rate.denom > 0) {
      const double rate = time.rate.denom;
      const auto* samples = static_cast<const float*>(
          static_cast<const void*>(static_cast<const std::uint8_t*>(data.data) + data.chunk->offset));
      const int frames = static_cast<int>(data.chunk->size / sizeof(float));
      // The cycle's start on the bench's clock, less the cycle the monitor
      // held this buffer: when its first sample was at the sink.
      const plat::Nanos first =
          time.now + (self.clock_.now() - monotonicNs()) - static_cast<plat::Nanos>(frames * 1e9 / rate);
      self.scan_.scan(samples, frames, rate, [&](int i) {
        std::lock_guard lock(self.mutex_);
        if (self.onsets_.size() < self.onsets_.capacity())
          self.onsets_.push_back(first + static_cast<plat::Nanos>(i * 1e9 / rate));
      });
    }
    pw_stream_queue_buffer(self.stream_, b);
  }

  const plat::ClockSource& clock_;
  LevelScan scan_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  std::mutex mutex_;
  // Room made once: the data thread never grows it.
  std::vector<plat::Nanos> onsets_ = [] {
    std::vector<plat::Nanos> v;
    v.reserve(4096);
    return v;
  }();
};

}  // namespace bench

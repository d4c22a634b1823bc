#pragma once
// The default sink recorded as a recorder on a desktop records it: one that
// asks for a long latency (fragments of 2 s, as `parecord
// --latency-msec=2000` asks), so that the sink stays at its idle latency
// whenever no other client holds it lower, the usual case on a desktop. A
// recorder asking for small fragments holds the sink at a low latency and
// hides what a program meets when it starts to play into an idle sink.
//
// Every sample is kept: positions within the recording are exact. When the
// sink played each is reckoned from the stream's timing reports, asked for
// after each fragment: a report says, at its own time stamp, how much the
// stream has been given and how much of that the sink has yet to play (a
// sink's monitor gets its sound as the sink renders it, ahead of playing
// it). The latencies libpulse interpolates are no use here: they were off
// by more than a second while the sink sat at an idle latency of 2 s. Of
// the reports near a frame, the least delayed stands: a server can report
// late (PipeWire's pulse server counts what it has given a quantum at a
// time), never early.
#include <pulse/pulseaudio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "bench/sink_monitor.h"
#include "platform/core/scheduler.h"

namespace bench {

class SinkRecording {
 public:
  static constexpr double kRate = kMonitorRate;
  static constexpr plat::Nanos kNanosPerSecond = 1'000'000'000;

  // `source` names the sink's monitor to record, the default sink's unless
  // named; in `channels` channels, interleaved (a server mixes a stereo sink
  // down to one channel by a law of its own).
  SinkRecording(const plat::ClockSource& clock, double fragmentSeconds, const char* source = "@DEFAULT_MONITOR@",
                int channels = 1)
      : clock_(clock), channels_(channels) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "audio_bench");
    pa_context_set_state_callback(context_, &SinkRecording::signal, this);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("no server");
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) fail(pa_strerror(pa_context_errno(context_)));
      pa_threaded_mainloop_wait(loop_);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kRate),
                              static_cast<std::uint8_t>(channels)};
    stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
    if (!stream_) fail(pa_strerror(pa_context_errno(context_)));
    pa_stream_set_state_callback(stream_, &SinkRecording::signal, this);
    pa_stream_set_read_callback(stream_, &SinkRecording::read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(fragmentSeconds * kRate * sizeof(float) * channels);
    if (pa_stream_connect_record(stream_, source, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      fail(pa_strerror(pa_context_errno(context_)));
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) fail(pa_strerror(pa_context_errno(context_)));
      pa_threaded_mainloop_wait(loop_);
    }
    pa_threaded_mainloop_unlock(loop_);
  }
  ~SinkRecording() {
    stop();
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;

  // Until the server sends the recording, at the pace it chose for it,
  // and a second more: the reports of a stream just started can be far
  // off, and are dropped. False if the recording ended.
  bool settle() {
    if (!waitUntilFlowing()) return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pa_threaded_mainloop_lock(loop_);
    reports_.clear();
    pa_threaded_mainloop_unlock(loop_);
    return !stopped_.load();
  }
  // Until the recording holds what the sink played up to `systemNs`, as the
  // latest report reckons (or it ended).
  void waitUntilRecorded(plat::Nanos systemNs) const {
    while (waitUntilFlowing() && latestNs_.load() < systemNs)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // After stop(): the system time at which the sink played a frame of the
  // recording, by the least delayed of the reports of the two seconds after
  // it (the last report before it if none). Not of all reports: a server's
  // time line may shift when a stream starts or stops (PipeWire's moves by
  // tens of milliseconds), and its clock need not keep the system clock's
  // pace.
  plat::Nanos timeOf(std::int64_t frame) const {
    plat::Nanos best = kUnknown;
    for (const Report& r : reports_)
      if (r.frame >= frame && r.frame - frame < 2 * kRate) best = std::min(best, r.at(frame));
    return best != kUnknown || reports_.empty() ? best : reports_.back().at(frame);
  }
  // The frame the sink played at `systemNs`, by the least delayed of the
  // reports within two seconds of it (the nearest if none), to a few
  // milliseconds: where to search.
  std::int64_t frameNear(plat::Nanos systemNs) const {
    const Report* nearest = nullptr;
    std::optional<std::int64_t> best;
    for (const Report& r : reports_) {
      if (!nearest || std::abs(r.systemNs - systemNs) < std::abs(nearest->systemNs - systemNs)) nearest = &r;
      if (std::abs(r.systemNs - systemNs) < 2 * kNanosPerSecond)
        best = best ? std::max(*best, r.frameAt(systemNs)) : r.frameAt(systemNs);
    }
    return best ? *best : nearest ? nearest->frameAt(systemNs) : 0;
  }

  // Ends the recording: everything recorded.
  const std::vector<float>& stop() {
    if (!stream_) return samples_;
    pa_threaded_mainloop_lock(loop_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    stopped_ = true;
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    return samples_;
  }

 private:
  // Where the sink's time line stood at a report: it played `frame` at
  // `systemNs`.
  struct Report {
    std::int64_t frame;
    plat::Nanos systemNs;
    plat::Nanos at(std::int64_t f) const {
      return systemNs + static_cast<plat::Nanos>(static_cast<double>(f - frame) * 1e9 / kRate);
    }
    std::int64_t frameAt(plat::Nanos t) const {
      return frame + static_cast<std::int64_t>(static_cast<double>(t - systemNs) * kRate * 1e-9);
    }
  };

  bool waitUntilFlowing() const {
    while (!stopped_.load() && latestNs_.load() == kUnknown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !stopped_.load() && latestNs_.load() != kUnknown;
  }

  [[noreturn]] static void fail(const char* why) {
    std::fprintf(stderr, "cannot record the default sink's monitor: %s\n", why);
    std::exit(1);
  }

  static void signal(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<SinkRecording*>(user)->loop_, 0);
  }
  static void signal(pa_stream* stream, void* user) {
    auto* self = static_cast<SinkRecording*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->stopped_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // The main loop's thread, as are the callbacks below.
  static void read(pa_stream* stream, size_t, void* user) {
    auto* self = static_cast<SinkRecording*>(user);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      const auto* samples = static_cast<const float*>(data);
      const std::size_t n = bytes / sizeof(float);
      // A hole in the recording is silence.
      if (samples) self->samples_.insert(self->samples_.end(), samples, samples + n);
      else self->samples_.resize(self->samples_.size() + n, 0.0f);
      pa_stream_drop(stream);
    }
    if (pa_operation* op = pa_stream_update_timing_info(stream, &SinkRecording::timing, self)) pa_operation_unref(op);
  }

  static void timing(pa_stream* stream, int success, void* user) {
    auto* self = static_cast<SinkRecording*>(user);
    const pa_timing_info* t = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!t || t->write_index_corrupt) return;
    // The report's time stamp is the wall clock's.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const plat::Nanos stampAge = (static_cast<plat::Nanos>(real.tv_sec) - t->timestamp.tv_sec) * 1'000'000'000 +
                                 real.tv_nsec - static_cast<plat::Nanos>(t->timestamp.tv_usec) * 1000;
    const plat::Nanos stamp = self->clock_.now() - stampAge;
    // At the stamp, the frame the stream is given next is played after
    // what the sink has rendered ahead, less what its source holds back.
    const Report r{t->write_index / static_cast<std::int64_t>(sizeof(float) * self->channels_),
                   stamp + (static_cast<plat::Nanos>(t->sink_usec) - static_cast<plat::Nanos>(t->source_usec) -
                            static_cast<plat::Nanos>(t->transport_usec)) *
                               1000};
    self->reports_.push_back(r);
    self->latestNs_.store(r.at(static_cast<std::int64_t>(self->samples_.size()) / self->channels_));
  }

  const plat::ClockSource& clock_;
  const int channels_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> stopped_{false};
  // The main loop's until stop().
  std::vector<float> samples_;
  std::vector<Report> reports_;
  static constexpr plat::Nanos kUnknown = std::numeric_limits<plat::Nanos>::max();
  // When the sink played the last frame read, by the latest report.
  std::atomic<plat::Nanos> latestNs_{kUnknown};
};

}  // namespace bench

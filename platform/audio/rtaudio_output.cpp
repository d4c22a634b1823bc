// A device through RtAudio: ALSA or JACK (and RtAudio's own simple pulse
// client, for comparison in the benchmark).
#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "platform/audio/device_feed.h"
#include "platform/audio/output.h"
#include "platform/audio/realtime.h"

namespace plat::audio {

namespace {

constexpr unsigned kFramesPerBuffer = 256;
// A device that has not called back for this long is gone, as a pulse
// server that stops answering is: a JACK server that quit or dropped the
// client (RtAudio then closes the stream and tells no one).
constexpr Nanos kStalledAfterNs = 2'000'000'000;
// RtAudio's error callback carries no pointer of ours; one stream runs at a
// time, so the failure of the running one is noted here.
std::atomic<bool> streamFailed{false};

void noteErrors(RtAudioError::Type type, const std::string&) {
  if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING) streamFailed.store(true);
}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class RtAudioOutput : public Output {
 public:
  RtAudioOutput(std::unique_ptr<RtAudio> device, Mixer& mixer, const ClockSource& clock)
      : device_(std::move(device)), clock_(clock), mixer_(&mixer) {}

  // Opens the stream on the device's default output at the rate it runs at
  // (a JACK server's, which takes no other) or prefers (an ALSA device's);
  // the mixer's frames are converted on their way, so neither a server nor
  // ALSA's plug layer converts them. Throws RtAudioError, or
  // std::runtime_error.
  void open(std::string api) {
    api_ = std::move(api);
    RtAudio::StreamParameters params;
    params.deviceId = device_->getDefaultOutputDevice();
    params.nChannels = 2;
    const unsigned preferred = device_->getDeviceInfo(params.deviceId).preferredSampleRate;
    const unsigned rate = preferred != 0 ? preferred : static_cast<unsigned>(mixer_->sampleRate());
    frames_ = kFramesPerBuffer;
    RtAudio::StreamOptions options;
    // Real-time scheduling is asked for from the callback itself: RtAudio's
    // own request prints a line on standard error at every start.
    options.flags = RTAUDIO_MINIMIZE_LATENCY;
    options.numberOfBuffers = 8;  // fewer, and a sound server under load drops out
    options.streamName = "Kelbrint QV-418";
    streamFailed.store(false);
    device_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames_, &RtAudioOutput::callback, this, &options,
                        &noteErrors);
    if (device_->getStreamSampleRate() && device_->getStreamSampleRate() != rate) {
      device_->closeStream();
      throw std::runtime_error("no stream at " + std::to_string(rate) + " Hz");
    }
    rate_ = rate;
    feed_.emplace(*mixer_, clock_, rate_, static_cast<int>(frames_));
  }

  void start() override {
    feed_->start();
    device_->startStream();
  }

  ~RtAudioOutput() override {
    try {
      if (device_->isStreamRunning()) device_->stopStream();
      if (device_->isStreamOpen()) device_->closeStream();
    } catch (const std::exception&) {
      // Closing at exit: nothing left to tell anyone.
    }
  }

  double sampleRate() const override { return rate_; }
  double streamLatencyMs() const override {
    const long device = device_->isStreamOpen() ? device_->getStreamLatency() : 0;
    return 1000.0 * static_cast<double>(static_cast<unsigned long>(device) + frames_) / rate_ +
           static_cast<double>(feed_->conversionLeadNs()) / kNanosPerMs;
  }
  std::string description() const override { return api_ + " at " + std::to_string(rate_) + " Hz"; }
  // Its clock stands at the frame the device is handed, and a sound server
  // under it may hold tens of milliseconds more: the lead it always had,
  // and what the mixer renders ahead of that frame for the resampler.
  Nanos placementLead() const override { return kDefaultLeadNs + feed_->conversionLeadNs(); }
  void noticeHold() override { feed_->noticeHold(); }
  // Opening until started; lost once the stream failed; hung once the
  // device stopped calling back.
  StreamState state() const override {
    if (streamFailed.load() || feed_->failed()) return StreamState::Lost;
    const Nanos last = feed_->lastCallbackNs();
    if (last == 0) return StreamState::Opening;
    return clock_.now() - last > kStalledAfterNs ? StreamState::Hung : StreamState::Playing;
  }
  std::string lostReason() const override {
    switch (state()) {
      case StreamState::Lost: return api_ + " stream failed";
      case StreamState::Hung: return api_ + " stopped calling back";
      default: return {};
    }
  }
  OutputEvents* events() override { return &events_; }
  // JACK's thread runs at the priority its server gives, which is not ours
  // to say.
  const AudioThreadPriority* audioThread() const override { return api_ == "Jack" ? nullptr : &priority_; }

  // The device's thread. Never locks, allocates, logs or waits.
  static int callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus status, void* user) {
    auto* self = static_cast<RtAudioOutput*>(user);
    if (status & RTAUDIO_OUTPUT_UNDERFLOW) {
      // The device ran dry: frames from here on are heard later than the
      // clock's filter thinks, by however long the gap was.
      self->events_.push({.kind = OutputEvent::Kind::Underrun});
      self->feed_->reanchorAtNextCallback();
    }
    // JACK's thread is real-time already, at the priority its server gives.
    if (self->api_ != "Jack") self->priority_.enter();
    self->feed_->render(static_cast<float*>(out), static_cast<int>(frames));
    return 0;
  }

 private:
  std::unique_ptr<RtAudio> device_;
  const ClockSource& clock_;
  unsigned rate_ = static_cast<unsigned>(kStoreRate);
  unsigned frames_ = kFramesPerBuffer;
  std::optional<DeviceFeed> feed_;
  Mixer* mixer_ = nullptr;
  std::string api_;
  OutputEvents events_;
  AudioThreadPriority priority_;
};

}  // namespace

std::unique_ptr<Output> openRtAudio(const std::string& api, Mixer& mixer, const ClockSource& clock, std::string& why) {
  const RtAudio::Api wanted = RtAudio::getCompiledApiByName(api);
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  if (std::find(compiled.begin(), compiled.end(), wanted) == compiled.end()) {
    why = "no " + api + " in RtAudio";
    return nullptr;
  }
  // libasound reports every card it fails to find on standard error while
  // RtAudio probes; the caller's one line says what matters.
  snd_lib_error_set_handler(quietAlsa);
  // libjack writes to its socket after a JACK server has gone away, and the
  // signal that brings would end the program: the write fails instead, and
  // the output counts as lost.
  if (wanted == RtAudio::UNIX_JACK) std::signal(SIGPIPE, SIG_IGN);
  const std::string name = RtAudio::getApiDisplayName(wanted);
  try {
    auto device = std::make_unique<RtAudio>(wanted);
    device->showWarnings(false);
    if (device->getDeviceCount() == 0) {
      why = name + " has no device";
      return nullptr;
    }
    auto output = std::make_unique<RtAudioOutput>(std::move(device), mixer, clock);
    output->open(name);
    return output;
  } catch (const std::exception& e) {
    why = name + ": " + e.what();
    return nullptr;
  }
}

}  // namespace plat::audio

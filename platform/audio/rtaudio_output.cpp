// The real device, through RtAudio: PulseAudio, ALSA or JACK, whichever
// answers first.
#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <optional>
#include <iostream>

#include "platform/audio/output.h"

namespace plat::audio {

namespace {

constexpr unsigned kFramesPerBuffer = 256;
constexpr unsigned kPreferredRate = 44100;  // the store's rate: no conversion

unsigned chooseRate(const RtAudio::DeviceInfo& info) {
  const auto& rates = info.sampleRates;
  if (rates.empty() || std::find(rates.begin(), rates.end(), kPreferredRate) != rates.end()) return kPreferredRate;
  if (info.preferredSampleRate) return info.preferredSampleRate;
  return rates.back();
}

void quietErrors(RtAudioError::Type, const std::string&) {}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class RtAudioOutput : public Output {
 public:
  RtAudioOutput(std::unique_ptr<RtAudio> device, const ClockSource& clock)
      : device_(std::move(device)), clock_(clock) {}

  // Opens the stream on the device's default output; throws RtAudioError.
  void open(std::string api) {
    api_ = std::move(api);
    RtAudio::StreamParameters params;
    params.deviceId = device_->getDefaultOutputDevice();
    params.nChannels = 2;
    unsigned rate = chooseRate(device_->getDeviceInfo(params.deviceId));
    frames_ = kFramesPerBuffer;
    RtAudio::StreamOptions options;
    // Real-time scheduling is asked for from the callback itself: RtAudio's
    // own request prints a line on standard error at every start.
    options.flags = RTAUDIO_MINIMIZE_LATENCY;
    options.numberOfBuffers = 8;  // fewer, and a sound server under load drops out
    options.streamName = "Kelbrint QV-418";
    device_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &frames_, &RtAudioOutput::callback, this,
                        &options, &quietErrors);
    if (device_->getStreamSampleRate()) rate = device_->getStreamSampleRate();
    rate_ = rate;
    callbackClock_.emplace(rate_, static_cast<int>(frames_));
  }

  // The mixer must exist before the first callback, and its rate is known
  // only once the stream is open: attach, then start.
  void start(Mixer& mixer) {
    mixer_ = &mixer;
    const Anchor start{0, clock_.now(), 1e9 / rate_};
    mixer.streamClock().publish(start);
    callbackClock_->seed(start);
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
  int framesPerBuffer() const override { return static_cast<int>(frames_); }
  double streamLatencyMs() const override {
    const long device = device_->isStreamOpen() ? device_->getStreamLatency() : 0;
    return 1000.0 * static_cast<double>(static_cast<unsigned long>(device) + frames_) / rate_;
  }
  std::string description() const override { return api_ + " at " + std::to_string(rate_) + " Hz"; }


  // The device's thread. Never locks, allocates, logs or waits.
  static int callback(void* out, void*, unsigned frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<RtAudioOutput*>(user);
    if (!self->scheduled_) {
      // Once, on the device's own thread; without the privilege for it the
      // thread keeps its normal priority. JACK's thread is real-time already.
      self->scheduled_ = true;
      if (self->api_ != "Jack") {
        sched_param param{};
        param.sched_priority = 20;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
      }
    }
    Mixer& mixer = *self->mixer_;
    const std::int64_t first = mixer.renderedFrames();
    mixer.streamClock().publish(self->callbackClock_->update(self->clock_.now(), first, static_cast<int>(frames)));
    mixer.render(static_cast<float*>(out), static_cast<int>(frames));
    return 0;
  }

 private:
  std::unique_ptr<RtAudio> device_;
  const ClockSource& clock_;
  unsigned rate_ = kPreferredRate;
  unsigned frames_ = kFramesPerBuffer;
  std::optional<CallbackClock> callbackClock_;
  Mixer* mixer_ = nullptr;
  std::string api_;
  bool scheduled_ = false;
};

}  // namespace

AudioSystem openAudio(const ClockSource& clock) {
  auto withClock = [&clock](AudioSystem system) {
    system.clock = std::make_unique<AudioClock>(system.engine->mixer().streamClock(), clock);
    return system;
  };
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  // libasound reports every card it fails to find on standard error while
  // RtAudio probes; the one line below says what matters.
  snd_lib_error_set_handler(quietAlsa);
  std::string why;
  auto note = [&why](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
  for (RtAudio::Api api : {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA, RtAudio::UNIX_JACK}) {
    if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
    try {
      auto device = std::make_unique<RtAudio>(api);
      device->showWarnings(false);
      if (device->getDeviceCount() == 0) {
        note(RtAudio::getApiDisplayName(api) + " has no device");
        continue;
      }
      auto output = std::make_unique<RtAudioOutput>(std::move(device), clock);
      output->open(RtAudio::getApiDisplayName(api));
      auto engine = std::make_unique<MixerEngine>(output->sampleRate());
      output->start(engine->mixer());
      return withClock({std::move(engine), std::move(output), nullptr});
    } catch (const std::exception& e) {
      note(RtAudio::getApiDisplayName(api) + ": " + e.what());
    }
  }
  if (why.empty()) why = "no audio system";
  std::cerr << "qv418: no sound device (" << why << "); playing silently" << std::endl;
  auto engine = std::make_unique<MixerEngine>(kPreferredRate);
  auto output = std::make_unique<SilentOutput>(engine->mixer(), clock, kPreferredRate, kFramesPerBuffer);
  return withClock({std::move(engine), std::move(output), nullptr});
}

}  // namespace plat::audio

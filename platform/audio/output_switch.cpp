// The output of a run of the program: the first real output that answers,
// the silent output while none does, and the switch between them when a
// server or device goes away or comes back.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "platform/audio/output.h"

namespace plat::audio {

namespace {

// How often a lost output is looked for, and how often sound is tried again.
constexpr auto kWatchEvery = std::chrono::milliseconds(250);
constexpr auto kRetryEvery = std::chrono::seconds(2);
constexpr int kSilentFrames = 256;

class SwitchingOutput : public Output {
 public:
  SwitchingOutput(Mixer& mixer, const ClockSource& clock) : mixer_(mixer), clock_(clock) {
    std::string why;
    current_ = openReal(why);
    if (current_) {
      current_->start();
    } else {
      std::cerr << "qv418: no sound device (" << why << "); playing silently" << std::endl;
      current_ = std::make_unique<SilentOutput>(mixer_, clock_, mixer_.sampleRate(), kSilentFrames);
    }
    lead_ = current_->placementLead();
    watcher_ = std::thread([this] { watch(); });
  }

  ~SwitchingOutput() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }

  template <typename F>
  auto withCurrent(F f) const {
    std::lock_guard lock(mutex_);
    return f(*current_);
  }

  double sampleRate() const override { return mixer_.sampleRate(); }
  int framesPerBuffer() const override {
    return withCurrent([](const Output& o) { return o.framesPerBuffer(); });
  }
  double streamLatencyMs() const override {
    return withCurrent([](const Output& o) { return o.streamLatencyMs(); });
  }
  std::string description() const override {
    return withCurrent([](const Output& o) { return o.description(); });
  }
  Nanos placementLead() const override { return lead_; }
  int underruns() const override {
    return withCurrent([](const Output& o) { return o.underruns(); });
  }

 private:
  bool silent() const { return dynamic_cast<const SilentOutput*>(current_.get()) != nullptr; }

  // Pulse first, wherever a server answers; then ALSA, then JACK.
  std::unique_ptr<Output> openReal(std::string& why) {
    std::string reason;
    if (auto pulse = openPulse(mixer_, clock_, reason)) return pulse;
    why = "pulse: " + reason;
    for (const char* api : {"alsa", "jack"}) {
      if (auto device = openRtAudio(api, mixer_, clock_, reason)) return device;
      why += "; " + reason;
    }
    return nullptr;
  }

  // Its own thread: asleep but for a look every quarter second.
  void watch() {
    auto lastTry = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kWatchEvery, [this] { return stop_; })) {
      if (current_->lost()) {
        std::cerr << "qv418: sound lost (" << current_->lostReason() << "); playing silently" << std::endl;
        // The lost output stops rendering before the silent one begins.
        current_.reset();
        current_ = std::make_unique<SilentOutput>(mixer_, clock_, mixer_.sampleRate(), kSilentFrames);
        lastTry = std::chrono::steady_clock::now();
        continue;
      }
      if (!silent() || std::chrono::steady_clock::now() - lastTry < kRetryEvery) continue;
      lastTry = std::chrono::steady_clock::now();
      // The silent output keeps time while the new one opens.
      lock.unlock();
      std::string why;
      std::unique_ptr<Output> real = openReal(why);
      lock.lock();
      if (!real) continue;
      current_.reset();
      real->start();
      current_ = std::move(real);
      std::cerr << "qv418: sound is back (" << current_->description() << ")" << std::endl;
    }
  }

  Mixer& mixer_;
  const ClockSource& clock_;
  Nanos lead_ = kDefaultLatencyNs;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::unique_ptr<Output> current_;
  std::thread watcher_;
};

}  // namespace

AudioSystem openAudio(const ClockSource& clock) {
  auto engine = std::make_unique<MixerEngine>(kStoreRate);
  auto output = std::make_unique<SwitchingOutput>(engine->mixer(), clock);
  engine->setLatency(output->placementLead());
  auto audioClock = std::make_unique<AudioClock>(engine->mixer().streamClock(), clock);
  return AudioSystem{std::move(engine), std::move(output), std::move(audioClock)};
}

}  // namespace plat::audio

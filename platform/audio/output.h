#pragma once
// The outputs that drive the mixer: a real device through RtAudio, a silent
// output that keeps time when there is no device, and an offline output that
// renders into a buffer for tests and benchmarks.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/timeline.h"

namespace plat::audio {

class Output {
 public:
  virtual ~Output() = default;
  virtual double sampleRate() const = 0;
  virtual int framesPerBuffer() const = 0;
  // The configured stream's own latency: its buffers and the device's.
  virtual double streamLatencyMs() const = 0;
  virtual std::string description() const = 0;
};

// The audio of a run of the program: the engine, what drives it, and the
// stream's clock, which is the platform's clock.
struct AudioSystem {
  std::unique_ptr<MixerEngine> engine;
  std::unique_ptr<Output> output;
  std::unique_ptr<AudioClock> clock;
};

// Opens the default device (PulseAudio, ALSA or JACK, whichever answers) at
// 256 frames or less per buffer. With no device, says so in one line on
// standard error and plays into a silent output that keeps time. The system
// clock times the device's callbacks.
AudioSystem openAudio(const ClockSource& systemClock);

// Renders on demand, on the calling thread: a play at time t starts at frame
// round((t + latency) * rate), and the test's virtual clock is the stream's.
class OfflineOutput : public Output {
 public:
  OfflineOutput(Mixer& mixer, int framesPerBuffer = 256);
  double sampleRate() const override { return mixer_.sampleRate(); }
  int framesPerBuffer() const override { return framesPerBuffer_; }
  double streamLatencyMs() const override { return 0; }
  std::string description() const override { return "offline"; }

  // Renders whole buffers until at least `frame` frames exist.
  void renderUntilFrame(std::int64_t frame);
  // Renders whole buffers up to the clock time (ns) of frame round(t * rate).
  void renderUntilTime(Nanos timeNs);
  // Everything rendered so far, interleaved stereo.
  const std::vector<float>& recording() const { return recording_; }
  std::int64_t framesRendered() const { return static_cast<std::int64_t>(recording_.size() / 2); }
  // Drop what was rendered (the stream goes on; frame numbers stay).
  void keepRecording(bool keep) { keep_ = keep; }

 private:
  Mixer& mixer_;
  int framesPerBuffer_;
  std::vector<float> buffer_;
  std::vector<float> recording_;
  bool keep_ = true;
};

// Renders in real time into nothing, so that time, playing state and
// everything else go on as with a device.
class SilentOutput : public Output {
 public:
  SilentOutput(Mixer& mixer, const ClockSource& clock, double rate, int framesPerBuffer);
  ~SilentOutput() override;
  double sampleRate() const override { return rate_; }
  int framesPerBuffer() const override { return framesPerBuffer_; }
  double streamLatencyMs() const override { return framesPerBuffer_ * 1000.0 / rate_; }
  std::string description() const override { return "silent output"; }

 private:
  void run();
  Mixer& mixer_;
  const ClockSource& clock_;
  double rate_;
  int framesPerBuffer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plat::audio

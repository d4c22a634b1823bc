#pragma once
// The outputs that drive the mixer: a PipeWire graph through libpipewire, a
// sound server through libpulse, a device through RtAudio (ALSA, JACK), a
// silent output that keeps time when there is none, and an offline output
// that renders into a buffer for tests and benchmarks. Each real output,
// when it starts, carries the stream clock on from where the one before
// left it.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/output_events.h"
#include "platform/audio/realtime.h"
#include "platform/audio/stream_state.h"
#include "platform/audio/timeline.h"

namespace plat::audio {

class Output : public LeadSource {
 public:
  virtual ~Output() = default;
  virtual double sampleRate() const = 0;
  // The configured stream's own latency: its buffers and the device's.
  virtual double streamLatencyMs() const = 0;
  virtual std::string description() const = 0;
  // A real output renders the mixer from here on; whatever rendered it
  // before must have stopped.
  virtual void start() {}
  // How far ahead of an event its sounds must be placed for this output to
  // play them on their frame: what it takes from render to sink, and a
  // margin for a late event. It changes with the output's buffer and sink,
  // and is read at each placing (any thread).
  Nanos placementLead() const override = 0;
  // What its audio thread tried for real-time priority, for the watcher to
  // finish and say; null where the output has no thread to raise.
  virtual const AudioThreadPriority* audioThread() const { return nullptr; }
  // Where its stream stands (any thread).
  virtual StreamState state() const { return StreamState::Playing; }
  // Once the server or device went away or stopped answering, why.
  virtual std::string lostReason() const { return {}; }
  bool lost() const { return state() == StreamState::Lost || state() == StreamState::Hung; }
  // What befalls its stream, in order, for the watcher to take (null where
  // nothing can: the silent and offline outputs).
  virtual OutputEvents* events() { return nullptr; }
  // What the one who took them tallied: the switch, of the output in use
  // since it began (none where nobody takes them).
  virtual EventTally tally() const { return {}; }
  // An output whose buffer can be chosen while it plays (the pulse output):
  // its buffer in ms, and a new one (the watcher's thread; asked for, not
  // waited for: placementLead() follows, at once for a larger buffer, once
  // the server has it for a smaller one), and the lead it then places with.
  virtual bool adaptsBuffer() const { return false; }
  virtual double bufferMs() const { return 0; }
  virtual void setBufferMs(double) {}
  virtual Nanos placementLeadFor(double /*bufferMs*/) const { return placementLead(); }
};

// The mixer's rate: the resource store's, so no sound is converted.
inline constexpr double kStoreRate = 44100;

// The audio of a run of the program: the engine, what drives it, and the
// stream's clock, which is the platform's clock.
struct AudioSystem {
  std::unique_ptr<MixerEngine> engine;
  std::unique_ptr<Output> output;
  std::unique_ptr<AudioClock> clock;
};

// Opens the first output that answers: a PipeWire server with an audio
// sink, else a pulse server, else ALSA, else JACK. With none, says so in one line on standard error and plays into a
// silent output that keeps time. A server or device lost while running (or
// a server that stops answering) is one line too, the silent output takes
// over, and every 2 s the outputs are tried again (one line when sound is
// back). After underruns the buffer grows, and after a long clean stretch
// it shrinks, one line each. The engine reads its lead from the output in
// use at each placing. The system clock times the outputs. `openReal`,
// where given, opens the real output in place of those (for the tests of
// the switch and its lines).
using OpenReal = std::function<std::unique_ptr<Output>(Mixer& mixer, std::string& why)>;
AudioSystem openAudio(const ClockSource& systemClock, OpenReal openReal = {});

// The single outputs, open but not yet started, for `mixer` at its rate;
// null, with the reason in `why`, if they cannot open. For the output that
// switches, the benchmark and the threaded tests (which let a stream rest
// sooner than after the usual minute).
std::unique_ptr<Output> openPipeWire(Mixer& mixer, const ClockSource& clock, std::string& why,
                                     Nanos readyForNs = kReadyForNs);
std::unique_ptr<Output> openPulse(Mixer& mixer, const ClockSource& clock, std::string& why,
                                  Nanos readyForNs = kReadyForNs);
// api: "alsa", "jack" or "pulse" (RtAudio's own simple pulse client).
std::unique_ptr<Output> openRtAudio(const std::string& api, Mixer& mixer, const ClockSource& clock, std::string& why);

// Renders on demand, on the calling thread: a play at time t starts at frame
// round((t + latency) * rate), and the test's virtual clock is the stream's.
class OfflineOutput : public Output {
 public:
  OfflineOutput(Mixer& mixer, int framesPerBuffer = 256);
  double sampleRate() const override { return mixer_.sampleRate(); }
  double streamLatencyMs() const override { return 0; }
  std::string description() const override { return "offline"; }
  Nanos placementLead() const override { return kDefaultLeadNs; }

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
// everything else go on as with a device: at wall-clock pace, carrying the
// stream clock on from where it stands, asleep between buffers.
class SilentOutput : public Output {
 public:
  SilentOutput(Mixer& mixer, const ClockSource& clock, double rate, int framesPerBuffer);
  ~SilentOutput() override;
  double sampleRate() const override { return rate_; }
  double streamLatencyMs() const override { return framesPerBuffer_ * 1000.0 / rate_; }
  std::string description() const override { return "silent output"; }
  // A buffer and room for an event loop that is late; no less than the
  // pulse output's, which may take over later with the same lead.
  Nanos placementLead() const override { return 25 * kNanosPerMs; }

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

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
#include "platform/core/steady_clock.h"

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
  // The watcher found its stream held (nothing of the mixer taken for
  // longer than the lead, while it should play): an output that sends the
  // mixer's frames ahead of the clock (the pulse output) places the stream
  // again before it sends the sounds placed meanwhile (any thread, no lock).
  virtual void noticeHold() {}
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
// stream's clock, which is the platform's clock. The engine is shared with
// an open of an output that may still be under way when the rest goes (an
// open can hang for half a minute), so that it ends on a live mixer.
struct AudioSystem {
  std::shared_ptr<MixerEngine> engine;
  std::unique_ptr<Output> output;
  std::unique_ptr<AudioClock> clock;
};

// Which outputs a try opens: PipeWire's, or the first of the lesser ones
// that answers (a pulse server, else ALSA, else JACK), whose steps are
// heard later.
enum class OutputRank { PipeWire, Lesser };

// How long an output's stream must play before its loss counts as sound
// lost after a good run, and the outputs are tried again at the shortest
// wait, not as a try that failed (a stream lost before it played at all,
// or that a graph called a few cycles and no more): longer than the 2 s a
// stream that stops playing takes to be found lost.
inline constexpr Nanos kSteadyAfterNs = 5'000 * kNanosPerMs;

// Returns at once, with a silent output that keeps time playing, and opens
// the real outputs on a thread of its own, in the order PipeWire (a server
// with an audio sink), a pulse server, ALSA, JACK: the first that answers
// takes over, said in one line with its latency and lead; with none, one
// line says so and the silent output plays on. A server or device lost
// while running (or a server that stops answering) is one line too, the
// silent output takes over, and the outputs are tried again, every 2 s at
// first and less often while none answers (one line when sound is back).
// While a lesser output than PipeWire plays, PipeWire is tried too, as
// often, and takes over where it answers, in one line. After underruns the
// buffer grows, and after a long clean stretch it shrinks, one line each.
// The engine reads its lead from the output in use at each placing. The
// system clock times the outputs (a copy of it, which an open that
// outlives the system still reads). `openReal`, where given, opens the
// outputs of a rank in place of the real ones, and `steadyAfterNs` is how
// long one plays to count as steady (for the tests of the switch and its
// lines).
using OpenReal = std::function<std::unique_ptr<Output>(Mixer& mixer, OutputRank rank, std::string& why)>;
AudioSystem openAudio(const SteadyClock& systemClock, OpenReal openReal = {}, Nanos steadyAfterNs = kSteadyAfterNs);

// Waits until the first try of openAudio's outputs has answered or failed
// (the silent output plays meanwhile), for the programs that measure or
// name the output the program would play through: the benchmarks and the
// audio test's probe. The program itself never waits.
void awaitFirstTry(const AudioSystem& audio);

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
  // `leadNs`: the lead its sounds are placed by. After a real output it is
  // that output's: the steps placed in the silence keep the grid of those
  // placed before it and after the next output takes over.
  SilentOutput(Mixer& mixer, const ClockSource& clock, double rate, int framesPerBuffer, Nanos leadNs = kSilentLeadNs);
  ~SilentOutput() override;
  double sampleRate() const override { return rate_; }
  double streamLatencyMs() const override { return framesPerBuffer_ * 1000.0 / rate_; }
  std::string description() const override { return "silent output"; }
  // With no output before it: a buffer and room for an event loop that is
  // late.
  static constexpr Nanos kSilentLeadNs = 25 * kNanosPerMs;
  Nanos placementLead() const override { return leadNs_; }

 private:
  void run();
  Mixer& mixer_;
  const ClockSource& clock_;
  double rate_;
  int framesPerBuffer_;
  Nanos leadNs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace plat::audio

// The output of a run of the program: the first real output that answers,
// the silent output while none does, and the switch between them when a
// server or device goes away or comes back; the buffer of an output that
// adapts it; and the lead the engine reads at each placing, which is always
// the output's in use.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/audio/buffer_ladder.h"
#include "platform/audio/output.h"
#include "platform/audio/realtime.h"
#include "platform/audio/say_every.h"
#include "platform/core/say.h"

namespace plat::audio {

namespace {

// How often a lost output is looked for, and how often sound is tried again.
constexpr auto kWatchEvery = std::chrono::milliseconds(250);
constexpr auto kRetryEvery = std::chrono::seconds(2);
constexpr int kSilentFrames = 256;
// A busy machine can handle a step later than the lead's margin covers: its
// play lands on a frame already rendered and is heard late. After late
// plays the lead grows by these (ms), by the buffer's rule: two within 30 s
// climb a rung, five clean minutes step one down.
constexpr std::array<double, 4> kExtraLeadMs = {0, 4, 8, 16};
constexpr Nanos kSayServerEvery = 300'000 * kNanosPerMs;
// A move that shifts the stream by less moves no step the ear can tell.
constexpr double kSayMoveShiftMs = 1;

class SwitchingOutput : public Output {
 public:
  SwitchingOutput(MixerEngine& engine, const ClockSource& clock)
      : engine_(engine), mixer_(engine.mixer()), clock_(clock) {
    std::string why;
    std::unique_ptr<Output> real = openReal(why);
    if (real) {
      use(std::move(real));
    } else {
      say("no sound device (" + why + "); playing silently");
      use(std::make_unique<SilentOutput>(mixer_, clock_, mixer_.sampleRate(), kSilentFrames));
    }
    engine_.readLeadFrom(this);
    watcher_ = std::thread([this] { watch(); });
  }

  ~SwitchingOutput() override {
    // Sounds placed from now on (none should be) keep the last lead.
    engine_.setLead(placementLead());
    engine_.readLeadFrom(nullptr);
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
  double streamLatencyMs() const override {
    return withCurrent([](const Output& o) { return o.streamLatencyMs(); });
  }
  std::string description() const override {
    return withCurrent([](const Output& o) { return o.description(); });
  }
  // The lead of the output in use, with what late steps added: read at
  // each placing (the event loop), under a lock of its own, held only for
  // that and to swap outputs, never across a lost output's teardown.
  Nanos placementLead() const override {
    std::lock_guard lock(leadMutex_);
    return current_ ? leadOf(*current_) : betweenLeadNs_;
  }
  int underruns() const override {
    return withCurrent([](const Output& o) { return o.underruns(); });
  }
  int serverDropouts() const override {
    return withCurrent([](const Output& o) { return o.serverDropouts(); });
  }
  double bufferMs() const override {
    return withCurrent([](const Output& o) { return o.bufferMs(); });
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

  // The output to render from now on (the one before, if any, has gone):
  // a real one takes the buffer the machine has needed so far. Sounds are
  // placed by its lead from here on.
  void use(std::unique_ptr<Output> output) {
    if (output->adaptsBuffer() && output->bufferMs() != ladder_.bufferMs()) output->setBufferMs(ladder_.bufferMs());
    output->start();
    {
      std::lock_guard lock(leadMutex_);
      current_ = std::move(output);
    }
    ladder_.restartCount(clock_.now());
    serverDropoutsSaid_ = 0;
    everyUnderrunSaid_ = 0;
    movesSaid_ = current_->moves();
    leadChangesSaid_ = current_->leadChanges();
  }

  // The output in use goes (it stops rendering as it does); a sound placed
  // before the next is in takes the lead it had.
  void retire() {
    std::unique_ptr<Output> gone;
    {
      std::lock_guard lock(leadMutex_);
      betweenLeadNs_ = leadOf(*current_);
      gone = std::move(current_);
    }
    gone.reset();
  }

  // The lead's one formula: the output's, and what late steps added.
  Nanos extraLead() const { return extraLeadNs_.load(std::memory_order_relaxed); }
  Nanos leadOf(const Output& output) const { return output.placementLead() + extraLead(); }
  static std::string ms(Nanos ns) { return std::to_string(std::llround(static_cast<double>(ns) / kNanosPerMs)); }

  // Late plays grow the lead's margin (a real output only: the silent one
  // is heard by nobody), in one line each change.
  void adaptLead() {
    if (silent()) return;
    const auto change = lateLadder_.update(mixer_.latePlays(), clock_.now());
    if (!change) return;
    extraLeadNs_.store(static_cast<Nanos>(lateLadder_.bufferMs() * 1e6), std::memory_order_relaxed);
    say(change->line(static_cast<double>(leadOf(*current_)) / kNanosPerMs));
  }

  // A buffer that grows (the stream's own underruns) or shrinks (a long
  // clean stretch), said in one line with the lead it brings. A larger
  // buffer's lead holds at once, so no sound placed meanwhile falls behind
  // the frames it renders ahead; a smaller one's once the server has it.
  void adaptBuffer() {
    if (!current_->adaptsBuffer()) return;
    const auto change = ladder_.update(current_->underruns(), clock_.now(), current_->longestDropoutMs());
    if (!change) return;
    current_->setBufferMs(change->bufferMs);
    const Nanos lead = current_->placementLeadFor(change->bufferMs) + extraLead();
    say(change->line(change->bufferMs, ", lead " + ms(lead) + " ms"));
  }

  // The server's own drop-outs, which no buffer of ours cures: said apart,
  // at most once in a while, so that a busy server does not fill the
  // terminal (each one, where every drop-out is asked for), with how far
  // the last moved the stream. The beat keeps real time across each: the
  // steps after it are heard that much later in the server's own time
  // (what a recording of the sink shows) than the grid before it.
  void sayServerDropouts() {
    const int seen = current_->serverDropouts();
    const Nanos now = clock_.now();
    const Nanos every = sayEvery_ ? 0 : kSayServerEvery;
    if (seen <= serverDropoutsSaid_ || (serverDropoutsSaid_ > 0 && now - serverDropoutsSaidAt_ < every)) return;
    char gap[32];
    std::snprintf(gap, sizeof gap, "%.1f", current_->lastServerDropoutMs());
    say("the sound server itself dropped out " + times(seen - serverDropoutsSaid_) +
        " while this program's sound was ready for it (the last for " + gap +
        " ms); the beat keeps real time across it");
    serverDropoutsSaid_ = seen;
    serverDropoutsSaidAt_ = now;
  }

  // Each drop-out as it is counted, where asked for: the output's own
  // underruns (whose count starts again with it) and the late steps (the
  // mixer's, counted over the run); the server's are said as they come.
  void sayEachDropout() {
    if (!sayEvery_) return;
    // The silent output's late steps are heard by nobody.
    if (silent()) {
      everyLatePlaySaid_ = mixer_.latePlays();
      return;
    }
    auto tell = [](int seen, int& said, const std::string& what) {
      if (seen <= said) return;
      say(what + " (" + times(seen) + " so far)");
      said = seen;
    };
    tell(current_->underruns(), everyUnderrunSaid_, "sound ran dry");
    tell(mixer_.latePlays(), everyLatePlaySaid_, "a step came too late for the sound");
  }

  // A new sink under the stream (the server moved it, or a new stream
  // plays on another default output) holds another latency: the lead
  // followed it as the stream measured it, and it is said in one line, as
  // the beat moves with it. A move the stream paused for is said with how
  // long, which the beat follows in real time.
  void sayNewSink() {
    const int moves = current_->moves();
    const int changes = current_->leadChanges();
    const bool newLead = changes > leadChangesSaid_;
    const std::string lead = newLead ? "lead now " + ms(leadOf(*current_)) + " ms" : "";
    const double shiftMs = current_->lastMoveShiftMs();
    if (moves > movesSaid_ && (newLead || std::abs(shiftMs) >= kSayMoveShiftMs)) {
      char shift[32];
      std::snprintf(shift, sizeof shift, "%.1f", shiftMs);
      say("the sound server moved this program's stream to another output, where it is heard " + std::string(shift) +
          " ms later; the beat keeps real time across it" + (newLead ? "; " + lead : ""));
    } else if (newLead) {
      say("this program's stream plays on another output: " + lead);
    }
    movesSaid_ = moves;
    leadChangesSaid_ = changes;
  }

  // A new audio thread that has tried SCHED_FIFO: past a refusal, the bus
  // is asked to raise it, with the lock let go, as the bus may take up to
  // its timeout; only this thread changes the output. Said where every
  // drop-out is asked for (it tells why they may come), once for each
  // change of what the audio thread runs at.
  void raiseAudioThread(std::unique_lock<std::mutex>& lock) {
    const AudioThreadPriority* thread = current_->audioThread();
    const auto seen = thread ? thread->seen() : std::nullopt;
    if (!seen || seen->tid == raisedTid_) return;
    raisedTid_ = seen->tid;
    lock.unlock();
    const PriorityOutcome outcome = raisePriority(*seen, *systemRealtimeKit());
    lock.lock();
    const std::string line = priorityLine(outcome);
    if (sayEvery_ && line != prioritySaid_) say(line);
    prioritySaid_ = line;
  }

  // Its own thread: asleep but for a look every quarter second.
  void watch() {
    auto lastTry = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kWatchEvery, [this] { return stop_; })) {
      if (current_->lost()) {
        say("sound lost (" + current_->lostReason() + "); playing silently");
        // The lost output stops rendering before the silent one begins.
        retire();
        use(std::make_unique<SilentOutput>(mixer_, clock_, mixer_.sampleRate(), kSilentFrames));
        lastTry = std::chrono::steady_clock::now();
        continue;
      }
      // Each drop-out said as counted comes before the line of what it
      // changes.
      raiseAudioThread(lock);
      sayServerDropouts();
      sayEachDropout();
      sayNewSink();
      adaptBuffer();
      adaptLead();
      if (!silent() || std::chrono::steady_clock::now() - lastTry < kRetryEvery) continue;
      lastTry = std::chrono::steady_clock::now();
      // The silent output keeps time while the new one opens.
      lock.unlock();
      std::string why;
      std::unique_ptr<Output> real = openReal(why);
      lock.lock();
      if (!real) continue;
      retire();
      use(std::move(real));
      say("sound is back (" + current_->description() + ")");
    }
  }

  MixerEngine& engine_;
  Mixer& mixer_;
  const ClockSource& clock_;
  BufferLadder ladder_;
  BufferLadder lateLadder_{kExtraLeadMs, {"steps came too late for the sound", "late step", "lead"}};
  mutable std::mutex mutex_;
  // Guards current_ for the lead read at each placing; whoever swaps it
  // holds mutex_ too.
  mutable std::mutex leadMutex_;
  Nanos betweenLeadNs_ = kDefaultLeadNs;
  std::atomic<Nanos> extraLeadNs_{0};
  std::condition_variable wake_;
  bool stop_ = false;
  std::unique_ptr<Output> current_;
  int serverDropoutsSaid_ = 0;
  Nanos serverDropoutsSaidAt_ = 0;
  const bool sayEvery_ = sayEverything();
  int everyUnderrunSaid_ = 0;
  int everyLatePlaySaid_ = 0;
  int movesSaid_ = 0;
  int leadChangesSaid_ = 0;
  pid_t raisedTid_ = 0;
  std::string prioritySaid_;
  std::thread watcher_;
};

}  // namespace

AudioSystem openAudio(const ClockSource& clock) {
  auto engine = std::make_unique<MixerEngine>(kStoreRate);
  auto output = std::make_unique<SwitchingOutput>(*engine, clock);
  auto audioClock = std::make_unique<AudioClock>(engine->mixer().streamClock(), clock);
  return AudioSystem{std::move(engine), std::move(output), std::move(audioClock)};
}

}  // namespace plat::audio

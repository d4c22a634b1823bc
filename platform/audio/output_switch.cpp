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
#include <functional>
#include <mutex>
#include <string>

#include "platform/audio/buffer_ladder.h"
#include "platform/audio/output.h"
#include "platform/audio/output_lines.h"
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

class SwitchingOutput : public Output {
 public:
  SwitchingOutput(MixerEngine& engine, const ClockSource& clock, OpenReal opener)
      : engine_(engine), mixer_(engine.mixer()), clock_(clock), opener_(std::move(opener)) {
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
  EventTally tally() const override {
    std::lock_guard lock(mutex_);
    return tally_;
  }
  double bufferMs() const override {
    return withCurrent([](const Output& o) { return o.bufferMs(); });
  }

 private:
  bool silent() const { return dynamic_cast<const SilentOutput*>(current_.get()) != nullptr; }

  // PipeWire first, wherever its server answers with an audio sink; then a
  // pulse server (PulseAudio, or PipeWire's pulse server where only its
  // socket can be reached); then ALSA, then JACK.
  std::unique_ptr<Output> openReal(std::string& why) {
    if (opener_) return opener_(mixer_, why);
    std::string reason;
    if (auto pipewire = openPipeWire(mixer_, clock_, reason)) return pipewire;
    why = "PipeWire: " + reason;
    if (auto pulse = openPulse(mixer_, clock_, reason)) return pulse;
    why += "; pulse: " + reason;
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
    tally_ = {};
    longestUnderrunMs_ = 0;
    serverDropouts_ = {};
    graphHoles_ = {};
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
  double leadNowMs() const { return static_cast<double>(leadOf(*current_)) / kNanosPerMs; }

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
    const auto change = ladder_.update(tally_.underruns, clock_.now(), longestUnderrunMs_);
    if (!change) return;
    longestUnderrunMs_ = 0;
    current_->setBufferMs(change->bufferMs);
    const Nanos lead = current_->placementLeadFor(change->bufferMs) + extraLead();
    say(change->line(change->bufferMs, ", lead " + ms(lead) + " ms"));
  }

  // Drop-outs that no buffer of ours cures, said at most once in a while,
  // so that a busy server does not fill the terminal (each one, where
  // every drop-out is asked for), with how long the last was.
  struct Occasional {
    int seen = 0, said = 0;
    Nanos saidAt = 0;
    double lastMs = 0;
    std::int64_t lastFrames = 0;
    // The count to say now, if any is due.
    int due(Nanos now, Nanos every) const {
      if (seen <= said || (said > 0 && now - saidAt < every)) return 0;
      return seen - said;
    }
  };
  void sayOccasional(Occasional& o, const std::function<std::string(int)>& line) {
    const Nanos now = clock_.now();
    const int count = o.due(now, sayEvery_ ? 0 : kSayServerEvery);
    if (count == 0) return;
    say(line(count));
    o.said = o.seen;
    o.saidAt = now;
  }

  // The server's own drop-outs (its sink or graph late while the stream
  // held data) and the graph's cycles that did not take the stream: the
  // beat keeps real time across each, so the steps after it are heard that
  // much later in the server's own time (what a recording of the sink
  // shows) than the grid before it.
  void sayDropoutsOfTheServer() {
    sayOccasional(serverDropouts_, [this](int count) { return lines::serverDropouts(count, serverDropouts_.lastMs); });
    sayOccasional(graphHoles_,
                  [this](int count) { return lines::graphHoles(count, graphHoles_.lastMs, graphHoles_.lastFrames); });
  }

  // What befell the stream since the last look, in order: each said as it
  // comes (a drop-out as counted before the line of what it changes), and
  // tallied for the buffer's rule.
  void takeEvents() {
    OutputEvents* events = current_->events();
    if (!events) return;
    const bool heard = !silent();
    OutputEvent e;
    while (events->take(e)) {
      tally_.count(e);
      switch (e.kind) {
        case OutputEvent::Kind::Underrun:
          longestUnderrunMs_ = std::max(longestUnderrunMs_, e.ms);
          if (sayEvery_ && heard) say("sound ran dry (" + times(tally_.underruns) + " so far)");
          break;
        case OutputEvent::Kind::ServerDropout:
          ++serverDropouts_.seen;
          serverDropouts_.lastMs = e.ms;
          break;
        case OutputEvent::Kind::GraphHole:
          ++graphHoles_.seen;
          graphHoles_.lastMs = e.ms;
          graphHoles_.lastFrames = e.frames;
          break;
        // The steps placed before it move with it, and nothing else would
        // show it: said each time.
        case OutputEvent::Kind::Shifted: say(lines::shifted(e.ms, tally_.shifts)); break;
        // A new sink under the stream holds another latency: the lead
        // followed it as the stream measured it, and it is said in one line,
        // as the beat moves with it. A move that shifted the stream is said
        // with how far, which the beat follows in real time.
        case OutputEvent::Kind::Moved: {
          const auto line = lines::moved(e.ms, e.leadMs > 0 ? std::optional<double>(leadNowMs()) : std::nullopt);
          if (line) say(*line);
          break;
        }
        // A longer cycle of the graph asks the stream for more at a time.
        case OutputEvent::Kind::LeadChanged: say(lines::leadChanged(e.frames, leadNowMs())); break;
      }
    }
    sayDropoutsOfTheServer();
  }

  // Each late step as it is counted, where asked for (the mixer's, counted
  // over the run; the silent output's are heard by nobody).
  void sayEachLatePlay() {
    if (!sayEvery_) return;
    const int seen = mixer_.latePlays();
    if (!silent() && seen > everyLatePlaySaid_) say("a step came too late for the sound (" + times(seen) + " so far)");
    everyLatePlaySaid_ = seen;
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
      takeEvents();
      sayEachLatePlay();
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
  const OpenReal opener_;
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
  // Of the output in use: what its events told so far.
  EventTally tally_;
  double longestUnderrunMs_ = 0;  // since the buffer was last chosen
  Occasional serverDropouts_, graphHoles_;
  const bool sayEvery_ = sayEverything();
  int everyLatePlaySaid_ = 0;
  pid_t raisedTid_ = 0;
  std::string prioritySaid_;
  std::thread watcher_;
};

}  // namespace

AudioSystem openAudio(const ClockSource& clock, OpenReal openReal) {
  auto engine = std::make_unique<MixerEngine>(kStoreRate);
  auto output = std::make_unique<SwitchingOutput>(*engine, clock, std::move(openReal));
  auto audioClock = std::make_unique<AudioClock>(engine->mixer().streamClock(), clock);
  return AudioSystem{std::move(engine), std::move(output), std::move(audioClock)};
}

}  // namespace plat::audio

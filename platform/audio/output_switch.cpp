// The output of a run of the program: the first real output that answers,
// the silent output while none does, and the switch between them when a
// server or device goes away or comes back, or a better one answers later;
// the buffer of an output that adapts it; and the lead the engine reads at
// each placing, which is always the output's in use.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/buffer_ladder.h"
#include "platform/audio/hold_watch.h"
#include "platform/audio/output.h"
#include "platform/audio/output_lines.h"
#include "platform/audio/realtime.h"
#include "platform/audio/say_every.h"
#include "platform/core/say.h"

namespace plat::audio {

namespace {

using WallTime = std::chrono::steady_clock::time_point;
WallTime wallNow() { return std::chrono::steady_clock::now(); }

// How often the output in use is looked at.
constexpr auto kWatchEvery = std::chrono::milliseconds(250);
// How often it looks for a held stream: a hold is said within this of
// passing the lead, while it lasts (the other looks need no more than
// four a second). A look is a few atomic reads.
constexpr auto kHoldLookEvery = std::chrono::milliseconds(20);
constexpr int kSilentFrames = 256;
// A busy machine can handle a step later than the lead's margin covers: its
// play lands on a frame already rendered and is heard late. After late
// plays the lead grows by these (ms), by the buffer's rule: two within 30 s
// climb a rung, five clean minutes step one down.
constexpr std::array<double, 4> kExtraLeadMs = {0, 4, 8, 16};
constexpr Nanos kSayServerEvery = 300'000 * kNanosPerMs;

// The wait before the next try of the outputs, after `failed` tries in a
// row that brought nothing to keep (a try that found nothing, or an output
// lost again before it had played for a while): 2 s while fewer than five
// have, so that after a loss the first five tries come 2 s apart and a
// server restarted by hand or by its service, back within seconds, is
// heard again at once; then 4, 8, and at most 16 s. A try that finds no
// server costs a refused connection, but one that finds a server that
// never plays the stream holds a stream there for seconds (RtAudio's ALSA
// open through such a pulse server took 30 s), and an output that is lost
// again as soon as it is taken up says two lines each time: 16 s keeps
// both to a small share of the time, and a server started by hand later is
// still heard within 16 s.
std::chrono::seconds retryWait(int failed) {
  constexpr int kAtFirst = 5;
  if (failed < kAtFirst) return std::chrono::seconds(2);
  return std::chrono::seconds(2 << std::min(failed - kAtFirst + 1, 3));
}

// What a try of the outputs brought: the output that answered and its
// rank, or why none did.
struct Tried {
  std::unique_ptr<Output> output;
  OutputRank rank = OutputRank::Lesser;
  std::string why;
};

// What the switch and the thread that opens outputs share. An open may
// hang (RtAudio's ALSA open waited 30 s on a pulse server that never played
// its stream), and the switch does not wait for it as it goes: so the
// opener holds a share of all an open touches (the engine, whose mixer the
// output renders; a copy of the clock it reads; the hook), and where it
// finds the switch gone when an open returns, it closes what it opened
// itself.
struct Opening {
  Opening(std::shared_ptr<MixerEngine> e, const SteadyClock& c, OpenReal o)
      : engine(std::move(e)), clock(c), opener(std::move(o)) {}
  const std::shared_ptr<MixerEngine> engine;
  const SteadyClock clock;
  const OpenReal opener;

  std::mutex mutex;
  std::condition_variable asked;
  // Under the mutex. The lowest rank the next try takes, once asked for.
  std::optional<OutputRank> ask;
  std::optional<Tried> answer;
  bool opening = false;  // a try is under way
  bool quit = false;     // the switch has gone
  // Tells the switch an answer is in; called under the mutex while the
  // switch is there.
  std::function<void()> answered;
};

// The outputs of a rank, the real ones unless the hook stands in for them.
// PipeWire's only where its server answers with an audio sink; else a
// pulse server (PulseAudio, or PipeWire's pulse server where only its
// socket can be reached), then ALSA, then JACK.
std::unique_ptr<Output> openRank(Opening& o, OutputRank rank, std::string& why) {
  Mixer& mixer = o.engine->mixer();
  if (o.opener) return o.opener(mixer, rank, why);
  std::string reason;
  if (rank == OutputRank::PipeWire) {
    if (auto pipewire = openPipeWire(mixer, o.clock, reason)) return pipewire;
    why = "PipeWire: " + reason;
    return nullptr;
  }
  if (auto pulse = openPulse(mixer, o.clock, reason)) return pulse;
  why = "pulse: " + reason;
  for (const char* api : {"alsa", "jack"}) {
    if (auto device = openRtAudio(api, mixer, o.clock, reason)) return device;
    why += "; " + reason;
  }
  return nullptr;
}

// PipeWire first, and the lesser outputs where that is asked for too.
Tried tryOutputs(Opening& o, OutputRank lowest) {
  Tried tried;
  tried.rank = OutputRank::PipeWire;
  tried.output = openRank(o, OutputRank::PipeWire, tried.why);
  if (tried.output || lowest == OutputRank::PipeWire) return tried;
  std::string why;
  tried.rank = OutputRank::Lesser;
  tried.output = openRank(o, OutputRank::Lesser, why);
  tried.why += "; " + why;
  return tried;
}

// The opener's thread: one try at a time, as the switch asks. It ends when
// the switch goes, which joins it where no try is under way and leaves it
// to finish on its own where one is.
void openAsAsked(const std::shared_ptr<Opening>& o) {
  std::unique_lock lock(o->mutex);
  for (;;) {
    o->asked.wait(lock, [&] { return o->quit || o->ask; });
    if (o->quit) return;
    const OutputRank lowest = *o->ask;
    o->ask.reset();
    o->opening = true;
    lock.unlock();
    Tried tried = tryOutputs(*o, lowest);
    lock.lock();
    o->opening = false;
    if (o->quit) {
      // What it opened goes here, on this thread, with no lock held.
      lock.unlock();
      return;
    }
    o->answer = std::move(tried);
    o->answered();
  }
}

class SwitchingOutput : public Output {
 public:
  SwitchingOutput(std::shared_ptr<MixerEngine> engine, const SteadyClock& clock, OpenReal opener, Nanos steadyAfterNs)
      : engine_(*engine),
        opening_(std::make_shared<Opening>(std::move(engine), clock, std::move(opener))),
        mixer_(engine_.mixer()),
        clock_(opening_->clock),
        steadyAfterNs_(steadyAfterNs) {
    // The silent output keeps time from the start, and the first try of
    // the real ones begins at once on the opener's thread: nothing here
    // waits for a server.
    useSilent();
    engine_.readLeadFrom(this);
    opening_->answered = [this] {
      answerIn_.store(true);
      wake_.notify_all();
    };
    opening_->ask = OutputRank::Lesser;
    trying_ = true;
    opener_ = std::thread([o = opening_] { openAsAsked(o); });
    watcher_ = std::thread([this] { watch(); });
  }

  ~SwitchingOutput() override {
    // Sounds placed from now on (none should be) keep the last lead.
    engine_.setLead(placementLead());
    engine_.readLeadFrom(nullptr);
    // The opener tells the switch nothing more from here on: a try under
    // way finishes on its own and closes what it opened.
    bool opening = false;
    {
      std::lock_guard lock(opening_->mutex);
      opening_->quit = true;
      opening = opening_->opening;
    }
    opening_->asked.notify_all();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    if (opening) opener_.detach();
    else opener_.join();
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

  void awaitFirstTry() const {
    std::unique_lock lock(mutex_);
    firstTryDone_.wait(lock, [this] { return firstTried_; });
  }

 private:
  bool silent() const { return !rank_; }

  // The output to render from now on (the one before, if any, has gone):
  // a real one takes the buffer the machine has needed so far. Sounds are
  // placed by its lead from here on.
  void use(std::unique_ptr<Output> output, std::optional<OutputRank> rank) {
    if (output->adaptsBuffer() && output->bufferMs() != ladder_.bufferMs()) output->setBufferMs(ladder_.bufferMs());
    output->start();
    {
      std::lock_guard lock(leadMutex_);
      current_ = std::move(output);
    }
    rank_ = rank;
    playedSince_.reset();
    ladder_.restartCount(clock_.now());
    tally_ = {};
    droppedSaid_ = 0;
    longestUnderrunMs_ = 0;
    serverDropouts_ = {};
    graphHoles_ = {};
  }
  // The silent output places sounds by the lead of the real one before it,
  // if any: a Run that plays on through a loss keeps one grid, and a step
  // placed in the silence and heard once sound is back is on it.
  void useSilent() {
    use(std::make_unique<SilentOutput>(mixer_, clock_, mixer_.sampleRate(), kSilentFrames,
                                       lastRealLeadNs_.value_or(SilentOutput::kSilentLeadNs)),
        std::nullopt);
  }

  // The output in use goes (it stops rendering as it does); a sound placed
  // before the next is in takes the lead it had.
  void retire() {
    std::unique_ptr<Output> gone;
    {
      std::lock_guard lock(leadMutex_);
      betweenLeadNs_ = leadOf(*current_);
      if (!silent()) lastRealLeadNs_ = current_->placementLead();
      gone = std::move(current_);
    }
    gone.reset();
  }

  // The lead's one formula: the output's, and what late steps added.
  Nanos extraLead() const { return extraLeadNs_.load(std::memory_order_relaxed); }
  Nanos leadOf(const Output& output) const { return output.placementLead() + extraLead(); }
  static std::string ms(Nanos ns) { return std::to_string(std::llround(static_cast<double>(ns) / kNanosPerMs)); }
  double leadNowMs() const { return static_cast<double>(leadOf(*current_)) / kNanosPerMs; }
  // The lead an event brought, as it was then: two changes taken at one
  // look are each said with their own.
  double leadMsOf(const OutputEvent& e) const { return e.leadMs + static_cast<double>(extraLead()) / kNanosPerMs; }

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
  // tallied for the buffer's rule. Events that found the queue full are
  // said as a count, once for each look that finds more of them: the
  // tally lacks them, and nothing else would show it.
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
          const auto line = lines::moved(e.ms, e.leadMs > 0 ? std::optional<double>(leadMsOf(e)) : std::nullopt);
          if (line) say(*line);
          break;
        }
        // A longer cycle of the graph asks the stream for more at a time.
        case OutputEvent::Kind::LeadChanged: say(lines::leadChanged(e.frames, leadMsOf(e))); break;
      }
    }
    if (const int dropped = events->dropped(); dropped > droppedSaid_) {
      say(lines::eventsDropped(dropped - droppedSaid_));
      droppedSaid_ = dropped;
    }
    sayDropoutsOfTheServer();
  }

  // A stream that should play and takes nothing: said while the hold
  // lasts, and the output told, so that it places the stream again when
  // it plays; said again when it plays. The silent output is heard by
  // nobody.
  void lookForHold() {
    const StreamState s = current_->state();
    const bool rendering = !silent() && (s == StreamState::Playing || s == StreamState::Relocating);
    const auto seen = holdWatch_.look(mixer_.renders(), rendering, clock_.now(), leadOf(*current_));
    if (!seen) return;
    if (seen->kind == HoldWatch::Seen::Kind::Held) {
      current_->noticeHold();
      say(lines::held(static_cast<double>(seen->forNs) / kNanosPerMs));
    } else {
      say(lines::heldBack(static_cast<double>(seen->forNs) / kNanosPerMs));
    }
  }

  // Every start dropped because its time had passed (after a hold, or
  // placed too late), said as it is counted: a step the user lit and did
  // not hear is never silent. Those of the silent output are heard by
  // nobody.
  void sayDroppedPlays() {
    const int seen = mixer_.droppedPlays();
    if (!silent() && seen > droppedPlaysSaid_) say(lines::droppedPlays(seen));
    droppedPlaysSaid_ = seen;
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

  // The next try, on the opener's thread: every output while the silent
  // one plays, PipeWire alone while a lesser one does.
  void ask(OutputRank lowest) {
    {
      std::lock_guard lock(opening_->mutex);
      opening_->ask = lowest;
    }
    opening_->asked.notify_all();
    trying_ = true;
  }

  // The back-off that times the next try: the silent output's, or the
  // lesser output's, whose tries of PipeWire count apart, so that a lesser
  // output that plays on does not hold back the return of sound after a
  // loss.
  int& failures() { return silent() ? silentFailures_ : betterFailures_; }
  void tryAgainAfterWait() { nextTryAt_ = wallNow() + retryWait(failures()); }

  // The answer of a try, once it is in. The first says what the program
  // plays through, or that it plays silently; a later one that brings
  // sound back, or PipeWire in place of a lesser output, is one line.
  void takeAnswer() {
    std::optional<Tried> tried;
    {
      std::lock_guard lock(opening_->mutex);
      tried.swap(opening_->answer);
    }
    if (!tried) return;
    trying_ = false;
    const bool first = !firstTried_;
    firstTried_ = true;
    if (!tried->output) {
      if (first) say("no sound device (" + tried->why + "); playing silently");
      // A try of every output comes only while the silent one plays. A try
      // of PipeWire alone that failed after the lesser output in use was
      // lost leaves the wait as the loss set it.
      if (tried->rank == OutputRank::Lesser) {
        ++silentFailures_;
        tryAgainAfterWait();
      } else if (!silent()) {
        ++betterFailures_;
        tryAgainAfterWait();
      }
    } else if (silent() || tried->rank == OutputRank::PipeWire) {
      const bool wasSilent = silent();
      std::string from;
      if (!wasSilent) {
        // What the lesser output told before it goes is said first.
        takeEvents();
        from = current_->description();
      }
      retire();
      use(std::move(tried->output), tried->rank);
      const std::string now = current_->description();
      if (first) say(lines::playingThrough(now, leadNowMs()));
      else if (wasSilent) say("sound is back (" + now + ")");
      else say(lines::movedTo(now, from, leadNowMs()));
      betterFailures_ = 0;
      tryAgainAfterWait();
    }
    if (first) firstTryDone_.notify_all();
  }

  // Whether the real output in use has played for a while: since the
  // first look that found its stream playing (or resting, after it
  // played).
  void notePlaying() {
    if (playedSince_ || silent()) return;
    const StreamState state = current_->state();
    if (state == StreamState::Playing || state == StreamState::Resting) playedSince_ = wallNow();
  }
  bool playedAWhile() const {
    return playedSince_ && wallNow() - *playedSince_ >= std::chrono::nanoseconds(steadyAfterNs_);
  }

  // The output in use is gone: what it told before it went is said before
  // the line that says so, and the silent output takes over. One lost
  // before it played for a while counts as a try that failed.
  void loseCurrent() {
    takeEvents();
    say("sound lost (" + current_->lostReason() + "); playing silently");
    const bool played = playedAWhile();
    // The lost output stops rendering before the silent one begins.
    retire();
    useSilent();
    if (!played) ++silentFailures_;
    tryAgainAfterWait();
  }

  // Its own thread: asleep but for a look every quarter second, and for
  // the answer of a try as it comes.
  void watch() {
    std::unique_lock lock(mutex_);
    Nanos lookedAt = clock_.now();
    for (;;) {
      wake_.wait_for(lock, kHoldLookEvery, [this] { return stop_ || answerIn_.load(); });
      if (stop_) return;
      lookForHold();
      const Nanos now = clock_.now();
      if (!answerIn_.load() &&
          now - lookedAt < std::chrono::duration_cast<std::chrono::nanoseconds>(kWatchEvery).count())
        continue;
      lookedAt = now;
      answerIn_.store(false);
      takeAnswer();
      if (current_->lost()) {
        loseCurrent();
        continue;
      }
      // Each drop-out said as counted comes before the line of what it
      // changes.
      raiseAudioThread(lock);
      takeEvents();
      sayEachLatePlay();
      sayDroppedPlays();
      adaptBuffer();
      adaptLead();
      notePlaying();
      if (playedAWhile()) silentFailures_ = 0;
      if (trying_ || rank_ == OutputRank::PipeWire || wallNow() < nextTryAt_) continue;
      ask(silent() ? OutputRank::Lesser : OutputRank::PipeWire);
    }
  }

  MixerEngine& engine_;
  // Declared before the outputs, which read its clock and render its
  // engine's mixer: it outlives them.
  const std::shared_ptr<Opening> opening_;
  Mixer& mixer_;
  const ClockSource& clock_;
  const Nanos steadyAfterNs_;
  BufferLadder ladder_;
  BufferLadder lateLadder_{kExtraLeadMs, {"steps came too late for the sound", "late step", "lead"}};
  mutable std::mutex mutex_;
  // Guards current_ for the lead read at each placing; whoever swaps it
  // holds mutex_ too.
  mutable std::mutex leadMutex_;
  Nanos betweenLeadNs_ = kDefaultLeadNs;
  std::optional<Nanos> lastRealLeadNs_;  // of the last real output that played
  std::atomic<Nanos> extraLeadNs_{0};
  std::condition_variable wake_;
  mutable std::condition_variable firstTryDone_;
  std::atomic<bool> answerIn_{false};
  bool stop_ = false;
  std::unique_ptr<Output> current_;
  // Of the output in use: its rank (none for the silent one), since when
  // its stream has played, and what its events told so far.
  std::optional<OutputRank> rank_;
  std::optional<WallTime> playedSince_;
  EventTally tally_;
  int droppedSaid_ = 0;
  double longestUnderrunMs_ = 0;  // since the buffer was last chosen
  Occasional serverDropouts_, graphHoles_;
  // The tries: whether one is under way, when the next is due, and how
  // many in a row brought nothing to keep, for the silent output's tries
  // and for PipeWire's beside a lesser output.
  bool trying_ = false;
  bool firstTried_ = false;
  WallTime nextTryAt_;
  int silentFailures_ = 0, betterFailures_ = 0;
  const bool sayEvery_ = sayEverything();
  int everyLatePlaySaid_ = 0;
  int droppedPlaysSaid_ = 0;
  HoldWatch holdWatch_;
  pid_t raisedTid_ = 0;
  std::string prioritySaid_;
  std::thread opener_;
  std::thread watcher_;
};

}  // namespace

AudioSystem openAudio(const SteadyClock& clock, OpenReal openReal, Nanos steadyAfterNs) {
  auto engine = std::make_shared<MixerEngine>(kStoreRate);
  auto output = std::make_unique<SwitchingOutput>(engine, clock, std::move(openReal), steadyAfterNs);
  auto audioClock = std::make_unique<AudioClock>(engine->mixer().streamClock(), clock);
  return AudioSystem{std::move(engine), std::move(output), std::move(audioClock)};
}

void awaitFirstTry(const AudioSystem& audio) {
  if (const auto* switching = dynamic_cast<const SwitchingOutput*>(audio.output.get())) switching->awaitFirstTry();
}

}  // namespace plat::audio

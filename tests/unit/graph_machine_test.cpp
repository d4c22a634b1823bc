// The PipeWire output's state machine on a virtual clock, against a
// scripted graph: where the steps of a Run are heard after each thing a
// graph does (a start, a rest and a wake, a lost cycle, a cycle of another
// length, a move to another sink, a server that hangs or goes), and what
// the machine tells of it. Every Run must be whole and on one grid within a
// fraction of a millisecond, heard the lead after each step fires.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/pipewire/graph_machine.h"
#include "platform/audio/timeline.h"
#include "step_run.h"
#include "virtual_system.h"

namespace plat::audio {
inline void PrintTo(StreamState state, std::ostream* os) { *os << stateName(state); }
}  // namespace plat::audio

namespace {

using plat::Nanos;
using plat::audio::Cycle;
using plat::audio::GraphFact;
using plat::audio::GraphMachine;
using plat::audio::OutputEvent;
using plat::audio::StreamState;

// Each table's rows take their cases' names.
constexpr auto byName = [](const auto& info) { return std::string(info.param.name); };

constexpr double kRate = 44100;
constexpr int kGraphRate = 48000;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kTick = kMs / 4;
constexpr Nanos kStepNs = testing_support::StepRun::kStepNs;
constexpr int kBuffered = 32;  // what the stream's resampler holds

struct VirtualSystem : testing_support::VirtualSystem {
  VirtualSystem() { t = 1'000'000'000; }
};

// A PipeWire graph as the stream meets it: a driver that runs cycles of
// `quantum` frames at 48 kHz and calls the stream at each while it is
// active, asking for the frames the cycle holds at the stream's rate. What
// the stream gives a cycle is heard where the driver's position is heard,
// plus the graph's delay and what the resampler holds. A timer-driven
// driver (a null sink) stamps each cycle with when it was due, and a change
// of quantum leaves those stamps off the position for good, with nothing
// heard otherwise. A device's driver (`card`) stamps each cycle when its
// fill reached the cycle's mark: its delay is the cycle and a headroom, and
// what it plays is heard at its stamp and that delay.
class ScriptedGraph : public plat::audio::GraphServer {
 public:
  ScriptedGraph(VirtualSystem& system, plat::audio::Mixer& mixer) : system_(system), mixer_(mixer) {}

  // The script.
  int quantum = 1024;
  std::int64_t delay = 0;      // graph frames between it and the device
  Nanos startDelay = 2 * kMs;  // from activation to the first cycle
  bool answers = true;
  bool linked = true;
  bool saysDriver = true;  // the graph's position names its driver
  bool card = false;

  // A device's driver, its delay the cycle and `headroom` frames.
  void makeCard(std::int64_t headroom) {
    card = true;
    delay = quantum + headroom;
  }
  // The next `cycles` cycles do not take the stream.
  void lose(int cycles) { lost_ += cycles; }
  // The stream's node falls `cycles` behind: they do not take it, and then
  // it is called once more with the position it had, what it gives then
  // heard nowhere, before the cycles take it again.
  void fallBehind(int cycles) {
    lost_ += cycles;
    repeatDue_ = true;
  }
  // The data thread is held `ns` in the stream's next cycle: what it gives
  // there comes too late for the sink, which plays silence, and the cycles
  // due meanwhile call it once it is free, the latest with its position.
  void holdDataThread(Nanos ns) { holdNs_ = ns; }
  // Cycles of another length from the next on; the stamps step off the
  // position by the difference, as a timer armed for the old length does,
  // or as a device's fill reaches the new cycle's mark later or sooner (its
  // delay moving the other way).
  void setQuantum(int frames) {
    stampOffNs_ += nsOf(quantum) - nsOf(frames);
    if (card) delay += frames - quantum;
    quantum = frames;
  }
  // The device ran dry: its driver stamps from its late wake-up, `ns`
  // later, and what it plays is heard that much later, while the position
  // runs on whole.
  void deviceDropout(Nanos ns) { stampOffNs_ += ns; }
  // The next cycle alone is stamped `ns` late, with nothing heard otherwise
  // (a driver's wake-up late once, on a busy machine).
  void stampLateOnce(Nanos ns) { stampLateOnceNs_ = ns; }
  // The server moves the stream to another sink, whose driver runs `phase`
  // later than this one's next cycle and has `delayThere` frames to its
  // device.
  void move(Nanos phase, std::int64_t delayThere) { moveTo_ = Move{phase, delayThere}; }
  // The server starts again after `after`: a new graph, its driver's
  // position counted afresh, no stream of the program in it.
  void restart(Nanos after) {
    lineStartNs_ = system_.t + after;
    lineTicks_ = ticks_ = 4096 * 7;
    stampOffNs_ = 0;
    shownBase_ = 0;
    ++driver_;
    active_ = false;
  }
  // The stream's next cycle is marked discontinuous and repeats the
  // position, as a driver of PipeWire 1 marks one.
  void discontinuity() { discontDue_ = true; }

  // What the machine asks: a new stream is linked, and called from its
  // first cycle after `startDelay`.
  bool connect() override {
    ++connects;
    if (active_) ++connectsWhileConnected;
    active_ = true;
    firstCycleNs_ = system_.t + startDelay;
    return true;
  }
  void disconnect() override { active_ = false; }
  void sync() override {
    ++syncs;
    if (answers) answerAt_ = system_.t + kMs / 5;
  }
  int connects = 0, connectsWhileConnected = 0, syncs = 0;
  bool active() const { return active_; }

  // Whatever is due by now: the cycles, and the answer to a sync. Cycles
  // due while the data thread was held call the stream once it is free,
  // only the latest of them taking it.
  void run(GraphMachine& machine) {
    if (answerAt_ && system_.t >= *answerAt_) {
      answerAt_.reset();
      machine.take({GraphFact::Kind::Answer});
    }
    while (dueNs() <= system_.t) cycle(machine, dueNs() + nsOf(quantum) > system_.t);
  }

  // When a mixer frame was heard, if it was.
  std::optional<Nanos> heardAt(std::int64_t frame) const {
    for (const Span& s : spans_)
      if (frame >= s.first && frame < s.first + s.count)
        return s.heardNs + static_cast<Nanos>(std::llround(static_cast<double>(frame - s.first) * 1e9 / kRate));
    return std::nullopt;
  }
  // Whether anything but silence was heard of the frames given from `frame`
  // on, before `until`.
  bool soundedBetween(std::int64_t from, std::int64_t until) const {
    for (const Span& s : spans_)
      if (s.firstLoud >= 0 && s.first + s.count > from && s.first + s.firstLoud < until) return true;
    return false;
  }

 private:
  struct Span {
    std::int64_t first, count;
    Nanos heardNs;
    std::int64_t firstLoud;  // the first frame not silent, from `first`; -1: none
  };
  struct Move {
    Nanos phase;
    std::int64_t delay;
  };
  static Nanos nsOf(std::int64_t frames) { return static_cast<Nanos>(std::llround(frames * 1e9 / kGraphRate)); }
  // Where the position is heard on the device: the driver's frames one
  // after the other.
  Nanos lineNs(std::uint64_t ticks) const { return lineStartNs_ + nsOf(static_cast<std::int64_t>(ticks - lineTicks_)); }
  Nanos dueNs() const { return moveTo_ ? lineNs(ticks_) + moveTo_->phase : lineNs(ticks_) + stampOffNs_; }

  void cycle(GraphMachine& machine, bool latest) {
    if (moveTo_) {
      // The new driver's line begins `phase` after this cycle was due; the
      // stream's position repeats its last on the new driver's first cycle.
      lineStartNs_ = lineNs(ticks_) + moveTo_->phase;
      lineTicks_ = ticks_;
      stampOffNs_ = 0;
      delay = moveTo_->delay;
      shownBase_ = ticks_ - lastShown_;
      ++driver_;
      moveTo_.reset();
    }
    const Nanos at = lineNs(ticks_) + stampOffNs_;
    const std::uint64_t shown = ticks_ - shownBase_;
    const bool called = active_ && linked && at >= firstCycleNs_;
    if (called && lost_ > 0) {
      --lost_;
    } else if (called && latest) {
      if (repeatDue_) {
        repeatDue_ = false;
        give(machine, at, lastShown_, false);
      }
      // Held as it renders: what it gives comes back `held` late.
      const Nanos held = std::exchange(holdNs_, 0);
      give(machine, at, shown, held <= nsOf(quantum));
      system_.t += held;
      doneNs_ = system_.t;
      lastShown_ = shown;
    }
    ticks_ += static_cast<std::uint64_t>(quantum);
  }

  // One call of the stream's process: what it gives is heard where the
  // cycle is, unless `heard` says it came to nothing.
  void give(GraphMachine& machine, Nanos at, std::uint64_t shown, bool heard) {
    carry_ += quantum * kRate / kGraphRate;
    const int frames = static_cast<int>(carry_);
    carry_ -= frames;
    Cycle c;
    c.atNs = at + std::exchange(stampLateOnceNs_, 0);
    c.ticks = shown;
    c.graphRate = kGraphRate;
    c.delayFrames = delay;
    c.bufferedFrames = kBuffered;
    c.frames = frames;
    c.driverId = saysDriver ? driver_ : 0;
    c.previousDoneNs = doneNs_;
    c.discont = std::exchange(discontDue_, false);
    if (c.discont) c.ticks = lastShown_;
    buffer_.assign(2 * static_cast<std::size_t>(frames), 0.0f);
    const std::int64_t before = mixer_.renderedFrames();
    machine.process(c, buffer_.data());
    doneNs_ = system_.t;
    const std::int64_t after = mixer_.renderedFrames();
    std::int64_t firstLoud = -1;
    for (std::size_t i = 0; i < buffer_.size() && firstLoud < 0; ++i)
      if (buffer_[i] != 0.0f) firstLoud = static_cast<std::int64_t>(i / 2);
    // On a device, the stamp and the delay together say where it is heard;
    // a timer's stamps step aside, and the position says.
    const Nanos heardNs =
        (card ? at : lineNs(ticks_)) + nsOf(delay) + static_cast<Nanos>(std::llround(kBuffered * 1e9 / kRate));
    if (after > before && heard) spans_.push_back({before, after - before, heardNs, firstLoud});
  }

  VirtualSystem& system_;
  plat::audio::Mixer& mixer_;
  std::uint64_t ticks_ = 4096;
  std::uint64_t lastShown_ = 0;
  std::uint64_t shownBase_ = 0;
  std::uint64_t lineTicks_ = 4096;
  std::uint32_t driver_ = 40;
  Nanos lineStartNs_ = 1'000'000'000 + 3 * kMs;
  Nanos stampOffNs_ = 0;
  Nanos firstCycleNs_ = 0;
  Nanos holdNs_ = 0;
  Nanos doneNs_ = 0;
  Nanos stampLateOnceNs_ = 0;
  bool active_ = true;
  bool repeatDue_ = false;
  bool discontDue_ = false;
  int lost_ = 0;
  double carry_ = 0;
  std::optional<Move> moveTo_;
  std::optional<Nanos> answerAt_;
  std::vector<float> buffer_;
  std::vector<Span> spans_;
};

class GraphMachineTest : public ::testing::Test {
 protected:
  ~GraphMachineTest() override { mixer().setWaker({}); }
  plat::audio::Mixer& mixer() { return engine_.mixer(); }

  // Opens and starts as the PipeWire output does: once the stream runs in
  // the graph, and once its first cycle has measured the lead.
  void open(Nanos askedCycleNs = 0) {
    machine_.emplace(engine_.mixer(), graph_, system_, plat::audio::kReadyForNs, askedCycleNs);
    mixer().setWaker([this] { machine_->take({GraphFact::Kind::Wake}); });
    advance(kMs);
    machine_->take({GraphFact::Kind::Streaming});
    for (Nanos waited = 0; waited < 1000 * kMs && !machine_->heard(); waited += kTick) advance(kTick);
    silent_.reset();
    machine_->take({GraphFact::Kind::Start});
    engine_.readLeadFrom(&lead_);
  }
  // The output is lost, as the switch finds it: the silent output keeps
  // time from here, at the system clock's pace, as a perfect device would.
  void playSilently() {
    mixer().setWaker({});
    // Sounds are placed by the lead the lost output had, as the switch
    // places them between outputs.
    engine_.setLead(machine_->lead());
    engine_.readLeadFrom(nullptr);
    silentFrame_ = mixer().renderedFrames();
    silent_.emplace(plat::audio::takeOverAt(mixer(), system_.t));
  }

  // Every turn of the loops, a quarter of a millisecond apart: the graph's
  // cycles, the loop thread's looks (each `lookLate_` later than its timer
  // asked, where set), the event loop; and each state the machine passes
  // through, however short.
  void advance(Nanos span) {
    for (const Nanos end = system_.t + span; system_.t < end;) {
      system_.t += kTick;
      // The silent output renders the mixer while the next one opens.
      if (silent_) {
        while (silent_->dueNs(silentFrame_) <= system_.t) {
          mixer().streamClock().publish(silent_->anchorAt(silentFrame_));
          mixer().render(silence_.data(), kSilentFrames);
          silentFrame_ += kSilentFrames;
        }
      }
      graph_.run(*machine_);
      if (system_.t >= nextTick_) {
        machine_->take({GraphFact::Kind::Tick});
        nextTick_ = system_.t + machine_->tickEveryNs() + lookLate_;
      }
      if (states_.empty() || states_.back() != machine_->state()) {
        states_.push_back(machine_->state());
        entered_.push_back({machine_->state(), system_.t});
      }
      steps_.turn();
    }
  }
  // When the machine last entered `state` (0: never).
  Nanos enteredAt(StreamState state) const {
    for (auto it = entered_.rbegin(); it != entered_.rend(); ++it)
      if (it->first == state) return it->second;
    return 0;
  }
  // The states passed through since the last call.
  std::vector<StreamState> passed() {
    std::vector<StreamState> s = std::move(states_);
    states_.clear();
    if (!s.empty()) states_.push_back(s.back());
    return s;
  }

  void run() { steps_.run(); }
  void stop() { steps_.stop(); }
  void playOnce() {
    engine_.play(0, platform_.now(), 0.5f, 0.5f);
    advance(500 * kMs);
  }
  void rest() {
    playOnce();
    advance(plat::audio::kReadyForNs + 1000 * kMs);
    ASSERT_EQ(machine_->state(), StreamState::Resting);
    ASSERT_FALSE(graph_.active()) << "a resting output holds no stream";
  }

  std::vector<Nanos> heard() {
    return steps_.heard([this](std::int64_t frame) { return graph_.heardAt(frame); });
  }
  // Each step placed from `from` on heard `shiftMs` off the first's grid;
  // up to `dropped` never heard, each dropped by the mixer as its time had
  // passed (due in a gap the stream did not play) and counted.
  void expectGrid(double withinMs, Nanos from = 0, double shiftMs = 0, int dropped = 0) {
    const std::vector<Nanos> times = heard();
    ASSERT_EQ(times.size(), steps_.placedAt().size()) << "one sound for each step";
    ASSERT_GE(times.size(), 10u);
    ASSERT_GE(times[0], 0);
    int never = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
      if (times[k] < 0) {
        ++never;
        continue;
      }
      if (steps_.placedAt()[k] < from) continue;
      const double offMs = static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs;
      EXPECT_NEAR(offMs, shiftMs, withinMs) << "step " << k;
    }
    EXPECT_LE(never, dropped) << "steps never heard";
    EXPECT_EQ(never, mixer().droppedPlays()) << "each step never heard was dropped and counted";
  }
  double firstStepAfterMs() {
    const std::vector<Nanos> times = heard();
    return times.empty() ? -1 : static_cast<double>(times[0] - steps_.placedAt()[0]) / kMs;
  }
  double leadMs() const { return static_cast<double>(machine_->lead()) / kMs; }

  // What the machine told the watcher, in order.
  std::vector<OutputEvent> told() {
    OutputEvent e;
    while (machine_->events().take(e)) told_.push_back(e);
    return told_;
  }
  int toldOf(OutputEvent::Kind kind) {
    int n = 0;
    for (const OutputEvent& e : told()) n += e.kind == kind;
    return n;
  }
  std::optional<OutputEvent> last(OutputEvent::Kind kind) {
    std::optional<OutputEvent> found;
    for (const OutputEvent& e : told())
      if (e.kind == kind) found = e;
    return found;
  }

  struct MachineLead : plat::audio::LeadSource {
    explicit MachineLead(const std::optional<GraphMachine>& m) : machine(m) {}
    Nanos placementLead() const override { return machine->lead(); }
    const std::optional<GraphMachine>& machine;
  };

  VirtualSystem system_;
  plat::audio::MixerEngine engine_{kRate};
  plat::audio::AudioClock platform_{engine_.mixer().streamClock(), system_};
  ScriptedGraph graph_{system_, engine_.mixer()};
  std::optional<GraphMachine> machine_;
  MachineLead lead_{machine_};
  std::vector<OutputEvent> told_;
  std::vector<StreamState> states_;
  std::vector<std::pair<StreamState, Nanos>> entered_;
  Nanos nextTick_ = 0;
  Nanos lookLate_ = 0;
  static constexpr int kSilentFrames = 256;
  std::optional<plat::audio::SteadyFrames> silent_;
  std::int64_t silentFrame_ = 0;
  std::vector<float> silence_ = std::vector<float>(2 * kSilentFrames);
  testing_support::StepRun steps_{engine_, platform_, system_};
};

// The lead is a cycle of the stream's frames, what the resampler holds and
// the margin: a step is heard that long after it fires, on the grid.
TEST_F(GraphMachineTest, AStepIsHeardACycleAndTheMarginAfterItFires) {
  open();
  const double cycleMs = 1024.0 / kGraphRate * 1000;
  EXPECT_NEAR(leadMs(), cycleMs + kBuffered * 1000 / kRate + plat::audio::kMarginMs, 0.1);
  run();
  advance(4000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 0.3) << "placed on the tick after its due time";
  expectGrid(0.1);
  EXPECT_TRUE(told().empty());
  EXPECT_EQ(mixer().latePlays(), 0);
}

// A cycle that did not take the stream, at the graph's shortest cycles and
// its default: counted with its frames while something sounds, said by
// none in silence, and followed either way, so the steps after it keep the
// Run's grid in real time.
struct HoleCase {
  const char* name;
  int quantum;
  bool duringSound;
};
void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.name; }
class GraphHoleTest : public GraphMachineTest, public ::testing::WithParamInterface<HoleCase> {};

TEST_P(GraphHoleTest, IsCountedWithItsFramesAndTheGridHolds) {
  const HoleCase& c = GetParam();
  graph_.quantum = c.quantum;
  open();
  if (c.duringSound) run();
  advance(2000 * kMs);
  const Nanos lostAt = system_.t;
  graph_.lose(1);
  advance(3000 * kMs);
  EXPECT_EQ(toldOf(OutputEvent::Kind::GraphHole), c.duringSound ? 1 : 0);
  EXPECT_EQ(told().size(), c.duringSound ? 1u : 0u) << "nothing else told";
  if (!c.duringSound) return;
  const auto hole = last(OutputEvent::Kind::GraphHole);
  EXPECT_EQ(hole->frames, c.quantum) << "one cycle, exactly";
  EXPECT_NEAR(hole->ms, c.quantum * 1000.0 / kGraphRate, 0.05);
  stop();
  advance(500 * kMs);
  // The steps after it: on the Run's grid in real time; one due in the
  // hole itself is dropped, never heard late.
  expectGrid(0.1, lostAt + leadMs() * kMs + kMs, 0, 1);
}

INSTANTIATE_TEST_SUITE_P(Holes, GraphHoleTest,
                         ::testing::Values(HoleCase{"Of128FramesWhileSounding", 128, true},
                                           HoleCase{"Of256FramesWhileSounding", 256, true},
                                           HoleCase{"Of1024FramesWhileSounding", 1024, true},
                                           HoleCase{"Of1024FramesInSilence", 1024, false}),
                         byName);

// Another client asks the graph for shorter cycles, then stops asking: the
// position runs on whole, the driver's stamps step off it, and nothing
// moves a step. A longer cycle than the lead was measured at needs more
// lead (a cycle more of frames, and the cycle the driver's stamps now come
// sooner): it grows at once, told with the cycle, and a step placed by the
// shorter lead meanwhile is heard late, once, and counted.
TEST_F(GraphMachineTest, ACycleOfAnotherLengthMovesNoStep) {
  open();
  const double leadBefore = leadMs();
  run();
  advance(1000 * kMs);
  graph_.setQuantum(512);
  advance(1500 * kMs);
  graph_.setQuantum(1024);
  advance(1500 * kMs);
  EXPECT_TRUE(told().empty()) << "no hole, shift or move";
  EXPECT_NEAR(leadMs(), leadBefore, 0.01) << "a shorter cycle leaves the lead";
  EXPECT_EQ(mixer().latePlays(), 0);
  const Nanos longerAt = system_.t;
  graph_.setQuantum(2048);
  advance(1500 * kMs);
  stop();
  advance(500 * kMs);
  ASSERT_EQ(toldOf(OutputEvent::Kind::LeadChanged), 1);
  EXPECT_EQ(last(OutputEvent::Kind::LeadChanged)->frames, 2048);
  EXPECT_NEAR(leadMs() - leadBefore, 2 * 1024.0 / kGraphRate * 1000, 0.1);
  EXPECT_EQ(told().size(), 1u);
  // Every step on one grid before it, and after it on the grid moved by
  // the lead's change, as said; between them, no more off both than were
  // counted late.
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  int offBoth = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    const double offMs = static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs;
    const bool onOld = std::abs(offMs) < 0.1, onNew = std::abs(offMs - (leadMs() - leadBefore)) < 0.1;
    if (steps_.placedAt()[k] < longerAt) EXPECT_TRUE(onOld) << "step " << k << " heard " << offMs << " ms off the grid";
    else if (steps_.placedAt()[k] > longerAt + 200 * kMs) EXPECT_TRUE(onNew) << "step " << k << " heard " << offMs;
    else offBoth += !onOld && !onNew;
  }
  EXPECT_LE(offBoth, mixer().latePlays());
}

// The server moved the stream to another sink: a new driver, whose first
// cycle repeats the position. Every step, placed before the move or after
// it, is on the grid in real time, and the move is told with how far it
// shifted the stream, which way, and the lead a sink with another delay
// brings.
struct MoveCase {
  const char* name;
  Nanos phase;
  std::int64_t delayThere;
  int quantumThere = 1024;  // under the 1024 frames the stream asks for
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
class GraphMoveTest : public GraphMachineTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(GraphMoveTest, IsFollowedAndToldWithItsShift) {
  const MoveCase& c = GetParam();
  open(1024 * plat::kNanosPerMs * 1000 / kGraphRate);
  const double leadBefore = leadMs();
  run();
  advance(2000 * kMs);
  const Nanos movedAt = system_.t;
  graph_.move(c.phase, c.delayThere);
  graph_.setQuantum(c.quantumThere);
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  ASSERT_EQ(toldOf(OutputEvent::Kind::Moved), 1);
  const auto moved = last(OutputEvent::Kind::Moved);
  const double delayMs = c.delayThere * 1000.0 / kGraphRate;
  EXPECT_NEAR(moved->ms, static_cast<double>(c.phase) / kMs + delayMs, 0.05) << "how far, and which way";
  EXPECT_EQ(moved->leadMs > 0, delayMs >= 1) << "the new lead said with it";
  EXPECT_NEAR(leadMs() - leadBefore, delayMs, 0.05);
  EXPECT_EQ(told().size(), 1u) << "a move is no hole";
  // Every step on the Run's grid in real time, those placed before the move
  // and heard after it too; those placed by a lead the new sink changed,
  // later by that much. A step due in the time between the old sink's last
  // cycle and the new one's first can only begin with that first: a little
  // late, or dropped and counted when later than the mixer's bound.
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  int inTheGap = 0, dropped = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (times[k] < 0) {
      ++dropped;
      continue;
    }
    const double expected = steps_.placedAt()[k] > movedAt + 2 * kMs ? leadMs() - leadBefore : 0;
    const double off = testing_support::StepRun::offGridMs(times, k);
    if (off > expected + 0.1 && off <= expected + plat::audio::Mixer::kLatestStartMs) ++inTheGap;
    else EXPECT_NEAR(off, expected, 0.1) << "step " << k;
  }
  EXPECT_LE(inTheGap + dropped, 1);
  EXPECT_EQ(dropped, mixer().droppedPlays());
}

INSTANTIATE_TEST_SUITE_P(Moves, GraphMoveTest,
                         ::testing::Values(MoveCase{"ToASinkHeardSooner", -5 * kMs, 0},
                                           MoveCase{"ToASinkHeardLater", 7 * kMs, 0},
                                           MoveCase{"ToASinkWithADelay", 2 * kMs, 480},
                                           MoveCase{"ToASinkRunningShorterCycles", 3 * kMs, 0, 256}),
                         byName);

// A Run after a rest: the stream is activated again, and the whole Run
// waits for the graph's first cycle, lights and all: the first step is
// heard the lead after it fires however long the graph took to start, and
// every step after it on the grid.
struct WakeCase {
  const char* name;
  Nanos startDelay;
  Nanos lookLate = 0;  // each look of the loop thread this much later than asked
};
void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }
class GraphWakeTest : public GraphMachineTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(GraphWakeTest, TheRunWaitsForTheGraphsStart) {
  lookLate_ = GetParam().lookLate;
  open();
  rest();
  graph_.startDelay = GetParam().startDelay;
  const Nanos pressed = system_.t;
  run();
  EXPECT_EQ(machine_->state(), StreamState::Waking);
  EXPECT_TRUE(graph_.active());
  advance(4000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 0.3) << "placed on the tick after its due time";
  const double firstHeardMs = static_cast<double>(heard()[0] - pressed) / kMs;
  EXPECT_NEAR(firstHeardMs, static_cast<double>(GetParam().startDelay + kStepNs) / kMs + leadMs(), 22)
      << "one step and the lead after the graph's start";
  expectGrid(0.1);
  EXPECT_TRUE(told().empty());
  EXPECT_EQ(mixer().latePlays(), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, GraphWakeTest,
                         ::testing::Values(WakeCase{"AtOnce", 0}, WakeCase{"After50Ms", 50 * kMs},
                                           WakeCase{"After500Ms", 500 * kMs}, WakeCase{"After2s", 2000 * kMs},
                                           WakeCase{"After2sLookingLate", 2000 * kMs, 90 * kMs}),
                         byName);

// A Run with no step lit for longer than the ready minute keeps the stream
// in the graph, so a step lit then is heard with its light.
TEST_F(GraphMachineTest, ARunWithNothingLitKeepsItsStreamReady) {
  graph_.startDelay = 800 * kMs;
  open();
  steps_.lit = false;
  run();
  for (Nanos ran = 0; ran < plat::audio::kReadyForNs + 5000 * kMs; ran += 250 * kMs) {
    advance(250 * kMs);
    ASSERT_EQ(machine_->state(), StreamState::Playing) << "the stream rested in the middle of a Run";
  }
  steps_.lit = true;
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 0.3) << "placed on the tick after its due time";
  expectGrid(0.1);
}

// What lies between the graph and the device grew or shrank: the frames
// from here on are heard later or sooner, the clock follows, and it is told
// as the shift it is. A longer delay needs a longer lead at once; a shorter
// one leaves the lead as it is (each change of the lead moves the beat).
struct DelayCase {
  const char* name;
  std::int64_t from, to;
};
void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }
class GraphDelayTest : public GraphMachineTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(GraphDelayTest, IsFollowedAndToldEitherWay) {
  const DelayCase& c = GetParam();
  graph_.delay = c.from;
  open();
  const double leadBefore = leadMs();
  run();
  advance(2000 * kMs);
  const Nanos changedAt = system_.t;
  graph_.delay = c.to;
  advance(2000 * kMs);
  stop();
  advance(500 * kMs);
  const double shiftMs = (c.to - c.from) * 1000.0 / kGraphRate;
  ASSERT_EQ(toldOf(OutputEvent::Kind::Shifted), 1);
  EXPECT_NEAR(last(OutputEvent::Kind::Shifted)->ms, shiftMs, 0.05);
  EXPECT_EQ(toldOf(OutputEvent::Kind::LeadChanged), shiftMs > 0 ? 1 : 0) << "the lead it needs";
  EXPECT_NEAR(leadMs() - leadBefore, std::max(shiftMs, 0.0), 0.05);
  // The steps placed after it, later by what the lead grew.
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  for (std::size_t k = 0; k < times.size(); ++k)
    if (steps_.placedAt()[k] < changedAt - 200 * kMs || steps_.placedAt()[k] > changedAt + 200 * kMs) {
      EXPECT_NEAR(testing_support::StepRun::offGridMs(times, k),
                  steps_.placedAt()[k] > changedAt ? leadMs() - leadBefore : 0, 0.1)
          << "step " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, GraphDelayTest,
                         ::testing::Values(DelayCase{"Grows", 0, 240}, DelayCase{"Shrinks", 480, 240}), byName);

// The server stopped answering, went away, or never played the stream, or
// stopped calling it: lost or hung, once the bound has passed.
struct HangCase {
  const char* name;
  bool cycles;  // the graph goes on calling the stream
  Nanos lookLate = 0;
};
void PrintTo(const HangCase& c, std::ostream* os) { *os << c.name; }
class GraphHangTest : public GraphMachineTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(GraphHangTest, AServerThatStopsAnsweringHangs) {
  lookLate_ = GetParam().lookLate;
  open();
  run();
  advance(3000 * kMs);
  ASSERT_GE(graph_.syncs, 2) << "the server's life is asked";
  graph_.answers = false;
  graph_.linked = GetParam().cycles;
  const Nanos stoppedAt = system_.t;
  passed();
  advance(plat::audio::kHungAfterNs + 2 * GraphMachine::kSyncEveryNs);
  EXPECT_EQ(machine_->state(), StreamState::Hung);
  // Not before the bound from its last answer or cycle (a cycle before the
  // stop, at most), and no later than the next look after it from the
  // question it left unanswered.
  const Nanos look = GraphMachine::kTickEveryNs + lookLate_;
  EXPECT_GE(enteredAt(StreamState::Hung) - stoppedAt, plat::audio::kHungAfterNs - 22 * kMs);
  EXPECT_LE(enteredAt(StreamState::Hung) - stoppedAt,
            plat::audio::kHungAfterNs + GraphMachine::kSyncEveryNs + 2 * look);
  EXPECT_EQ(passed(), (std::vector<StreamState>{StreamState::Playing, StreamState::Hung})) << "straight from playing";
}

INSTANTIATE_TEST_SUITE_P(Hangs, GraphHangTest,
                         ::testing::Values(HangCase{"WhileItsGraphRunsOn", true},
                                           HangCase{"StoppedWholeGraphAndAll", false},
                                           HangCase{"StoppedAndLookedAtLate", false, 90 * kMs}),
                         byName);

// The program itself was held up longer than the bounds (the machine
// stalled): its first look after that finds the server's answer and the
// graph's cycles still waiting to be taken, and judges nothing hung or
// lost on it.
TEST_F(GraphMachineTest, AProgramHeldUpFindsTheServerStillThere) {
  open();
  run();
  advance(2000 * kMs);
  system_.t += plat::audio::kHungAfterNs + 1000 * kMs;
  machine_->take({GraphFact::Kind::Tick});
  advance(1000 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Playing);
}

TEST_F(GraphMachineTest, AServerGoneOrSilentIsLost) {
  open();
  run();
  advance(1000 * kMs);
  graph_.linked = false;
  const Nanos unlinkedAt = system_.t;
  advance(plat::audio::kHungAfterNs + 500 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Lost);
  EXPECT_EQ(machine_->loss(), plat::audio::GraphLoss::NoLongerPlayed);
  EXPECT_GE(enteredAt(StreamState::Lost) - unlinkedAt, plat::audio::kHungAfterNs - 22 * kMs) << "from its last cycle";
  EXPECT_LE(enteredAt(StreamState::Lost) - unlinkedAt, plat::audio::kHungAfterNs + GraphMachine::kTickEveryNs + kMs);

  told_.clear();
  machine_.reset();
  graph_.linked = true;
  open();
  machine_->take({.kind = GraphFact::Kind::Failed, .error = -32});
  EXPECT_EQ(machine_->state(), StreamState::Lost);
  EXPECT_EQ(machine_->error(), -32);
}

TEST_F(GraphMachineTest, AWakeThatTheGraphNeverStartsIsLost) {
  open();
  rest();
  graph_.startDelay = plat::audio::kStartWithinNs + 2000 * kMs;
  run();
  advance(plat::audio::kStartWithinNs + 500 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Lost);
  EXPECT_EQ(machine_->loss(), plat::audio::GraphLoss::NeverPlayed);
}

// What a graph's driver does to the cycles it hands the stream, read against
// where the stream is heard: a device's driver whose cycle another client
// shortens or lengthens, or that ran dry; a node that fell behind; a data
// thread held in its cycle; a discontinuity a driver marks. Each is told as
// what was heard (a lead that changed, a drop-out, a lost cycle), never as
// a move, and the steps after it keep the Run's grid.
struct DriverCase {
  const char* name;
  int quantum;
  std::function<void(ScriptedGraph&)> before;  // the graph, before the Run
  std::function<void(ScriptedGraph&)> act;     // what it does in the middle
  int lostCycles = 0;                          // told as lost, with their frames
  double lostMs = 0;
  int dropouts = 0;  // the device's own, told with how long
  double dropoutMs = 0;
  double leadGrowsMs = 0;
  int lostSteps = 0;  // steps the act may cost
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }
class GraphDriverTest : public GraphMachineTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(GraphDriverTest, IsToldAsWhatWasHeardAndTheGridHolds) {
  const DriverCase& c = GetParam();
  graph_.quantum = c.quantum;
  if (c.before) c.before(graph_);
  open();
  const double leadBefore = leadMs();
  run();
  advance(2000 * kMs);
  const Nanos actedAt = system_.t;
  c.act(graph_);
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_EQ(toldOf(OutputEvent::Kind::Moved), 0) << "no move";
  EXPECT_EQ(toldOf(OutputEvent::Kind::Shifted), 0) << "no shift";
  EXPECT_EQ(toldOf(OutputEvent::Kind::GraphHole), c.lostCycles);
  if (c.lostCycles > 0) {
    EXPECT_NEAR(last(OutputEvent::Kind::GraphHole)->ms, c.lostMs, 0.05);
  }
  EXPECT_EQ(toldOf(OutputEvent::Kind::ServerDropout), c.dropouts);
  if (c.dropouts > 0) {
    EXPECT_NEAR(last(OutputEvent::Kind::ServerDropout)->ms, c.dropoutMs, 0.05);
  }
  EXPECT_EQ(toldOf(OutputEvent::Kind::LeadChanged), c.leadGrowsMs > 0 ? 1 : 0);
  EXPECT_NEAR(leadMs() - leadBefore, c.leadGrowsMs, 0.1);
  // Every step heard on the Run's grid, those placed after a longer lead
  // later by as much; the act may cost a step or so, or begin one late.
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  int missed = 0;
  for (std::size_t k = 1; k < times.size(); ++k) {
    const double expected = steps_.placedAt()[k] > actedAt + 200 * kMs ? leadMs() - leadBefore : 0;
    if (times[k] < 0 || std::abs(testing_support::StepRun::offGridMs(times, k) - expected) > 0.1) {
      ++missed;
      EXPECT_LT(std::abs(steps_.placedAt()[k] - actedAt), 300 * kMs) << "step " << k << " off the grid";
    }
  }
  EXPECT_LE(missed, c.lostSteps);
}

const auto kCard = [](ScriptedGraph& g) { g.makeCard(256); };
INSTANTIATE_TEST_SUITE_P(
    Drivers, GraphDriverTest,
    ::testing::Values(
        // Another client asks a device for shorter cycles, then longer ones:
        // its delay drops or grows at once with the cycle, its stamps the
        // other way, and what it plays stays where it was.
        DriverCase{"ACardsCycleShortened", 1024, kCard, [](ScriptedGraph& g) { g.setQuantum(256); }},
        DriverCase{"ACardsCycleLengthened", 256, kCard, [](ScriptedGraph& g) { g.setQuantum(1024); }, 0, 0, 0, 0,
                   2 * 768 * 1000.0 / kGraphRate, 1},
        DriverCase{"ACardThatRanDry", 1024, kCard, [](ScriptedGraph& g) { g.deviceDropout(3 * kMs); }, 0, 0, 1, 3.0, 0,
                   1},
        // A device's driver stamped one cycle late: its stamps come back.
        DriverCase{"AStampLateOnce", 1024, kCard, [](ScriptedGraph& g) { g.stampLateOnce(3 * kMs); }},
        // The node fell two cycles behind at the shortest cycles, and was
        // called once more with its old position.
        DriverCase{"ANodeTwoCyclesBehind", 256, nullptr, [](ScriptedGraph& g) { g.fallBehind(2); }, 1, 10.667, 0, 0, 0,
                   1},
        // The data thread held in a cycle 30 ms, past the next cycle's start:
        // that cycle is lost, though the position runs on whole; held 60 ms,
        // the graph leaves a cycle out too, and it is one loss.
        DriverCase{"TheDataThreadHeld30Ms", 1024, nullptr, [](ScriptedGraph& g) { g.holdDataThread(30 * kMs); }, 1,
                   21.333, 0, 0, 0, 1},
        DriverCase{"TheDataThreadHeld60Ms", 1024, nullptr, [](ScriptedGraph& g) { g.holdDataThread(60 * kMs); }, 1,
                   21.333, 0, 0, 0, 1},
        DriverCase{"TheDataThreadHeldWithinItsCycle", 1024, nullptr,
                   [](ScriptedGraph& g) { g.holdDataThread(15 * kMs); }},
        // A driver of PipeWire 1 marks a discontinuity, repeating its position.
        DriverCase{"ADiscontinuityMarked", 1024, nullptr, [](ScriptedGraph& g) { g.discontinuity(); }, 0, 0, 0, 0, 0,
                   1}),
    byName);

// Where the graph does not name its driver, a move is still known by its
// first cycle, which repeats the position.
TEST_F(GraphMachineTest, AMoveIsKnownWhereTheGraphNamesNoDriver) {
  graph_.saysDriver = false;
  open();
  run();
  advance(2000 * kMs);
  graph_.move(4 * kMs, 0);
  advance(2000 * kMs);
  ASSERT_EQ(toldOf(OutputEvent::Kind::Moved), 1);
  EXPECT_NEAR(last(OutputEvent::Kind::Moved)->ms, 4.0, 0.05);
}

// The server went away while the Run played (its core failed), the silent
// output kept time, and a new server's stream took over: every step heard
// after it is on the Run's grid as it was before, not on a new phase, and
// nothing of a hit begun in the silence is heard from its middle.
struct ReturnCase {
  const char* name;
  int quantum;
  Nanos startDelay;
  bool hangs = false;  // the server stops, and is found hung, rather than going away
};
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }
class GraphReturnTest : public GraphMachineTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(GraphReturnTest, TheRunGoesOnOnItsGridAfterTheServersReturn) {
  const ReturnCase& c = GetParam();
  // A sound longer than a step: one begun in the silence still sounds at
  // the return.
  static const std::vector<float> kLong(static_cast<std::size_t>(0.2 * kRate), 0.5f);
  mixer().send({.kind = plat::audio::Command::Kind::AddSound,
                .slot = 0,
                .sound = {kLong.data(), static_cast<std::int64_t>(kLong.size())}});
  graph_.quantum = c.quantum;
  open();
  run();
  advance(2000 * kMs);
  const Nanos lostAt = system_.t;
  if (c.hangs) {
    // Stopped: no cycle, no answer. The Run goes on placing its steps on
    // the clock of the last cycle until the machine finds it hung.
    graph_.linked = false;
    graph_.answers = false;
    for (Nanos waited = 0; waited < 4000 * kMs && !machine_->gone(); waited += kTick) advance(kTick);
    ASSERT_EQ(machine_->state(), StreamState::Hung);
    EXPECT_EQ(machine_->loss(), plat::audio::GraphLoss::ServerHung);
    graph_.linked = true;
    graph_.answers = true;
  } else {
    machine_->take({.kind = GraphFact::Kind::Failed, .error = -32});
    ASSERT_EQ(machine_->state(), StreamState::Lost);
    EXPECT_EQ(machine_->loss(), plat::audio::GraphLoss::Failed);
    EXPECT_EQ(machine_->error(), -32) << "PipeWire's own error";
  }
  playSilently();
  advance(1537 * kMs);
  graph_.restart(c.startDelay);
  graph_.quantum = c.quantum;
  graph_.startDelay = 0;
  graph_.connect();
  const Nanos backAt = system_.t;
  open();
  const std::int64_t backFrame = mixer().renderedFrames();
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_EQ(passed().back(), StreamState::Playing);
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  int after = 0;
  std::int64_t firstAfter = -1;
  for (std::size_t k = 0; k < times.size(); ++k) {
    const Nanos placed = steps_.placedAt()[k];
    // Due in the silence, or placed before the new stream was placed: it
    // may go unheard, but is heard on the grid if at all.
    const bool inTheSilence = placed + leadMs() * kMs > lostAt && placed < backAt + c.startDelay + 30 * kMs;
    if (inTheSilence && times[k] < 0) continue;
    ASSERT_GE(times[k], 0) << "step " << k << " was never heard";
    EXPECT_NEAR(testing_support::StepRun::offGridMs(times, k), 0, 0.1) << "step " << k;
    if (placed > backAt) ++after;
  }
  EXPECT_GE(after, 15);
  for (std::size_t k = 0; k < times.size() && firstAfter < 0; ++k)
    if (steps_.placedAt()[k] > backAt && times[k] >= 0) firstAfter = steps_.startedFrames()[k];
  EXPECT_FALSE(graph_.soundedBetween(backFrame, firstAfter)) << "the rest of a hit begun in the silence was heard";
  EXPECT_EQ(mixer().latePlays(), 0);
}

INSTANTIATE_TEST_SUITE_P(Returns, GraphReturnTest,
                         ::testing::Values(ReturnCase{"AtOnce", 1024, 0}, ReturnCase{"After300Ms", 1024, 300 * kMs},
                                           ReturnCase{"AtShortCycles", 256, 7 * kMs},
                                           ReturnCase{"AfterAHang", 1024, 0, true}),
                         byName);

// The data thread held 600 ms in the middle of a Run, as the watcher finds
// it and tells the machine: the graph runs on without the stream, and the
// cycle after the hold takes it up where the position has gone. A hit the
// hold cut is not played on as its tail alone, long after its head; each
// step is heard on the Run's grid, or dropped and counted where its time
// passed in the hold, never late.
TEST_F(GraphMachineTest, AHeldStreamPlaysNoTailOfAHitAndNoStepLate) {
  static const std::vector<float> kLong(static_cast<std::size_t>(0.2 * kRate), 0.5f);
  mixer().send({.kind = plat::audio::Command::Kind::AddSound,
                .slot = 0,
                .sound = {kLong.data(), static_cast<std::int64_t>(kLong.size())}});
  open();
  run();
  advance(2040 * kMs);  // 40 ms into a hit
  const Nanos heldAt = system_.t;
  graph_.holdDataThread(600 * kMs);
  while (system_.t < heldAt + 600 * kMs) advance(kTick);
  machine_->noticeHold();
  const std::int64_t backFrame = mixer().renderedFrames();
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  int dropped = 0;
  std::int64_t firstAfter = -1;
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (times[k] < 0) {
      ++dropped;
      EXPECT_GE(steps_.placedAt()[k] + leadMs() * kMs, heldAt) << "step " << k << " lost before the hold";
      continue;
    }
    const double off = testing_support::StepRun::offGridMs(times, k);
    EXPECT_GE(off, -0.1) << "step " << k;
    EXPECT_LE(off, plat::audio::Mixer::kLatestStartMs) << "step " << k << " heard late";
    if (firstAfter < 0 && steps_.startedFrames()[k] >= backFrame) firstAfter = steps_.startedFrames()[k];
  }
  EXPECT_GE(dropped, 3) << "the steps due in the hold";
  EXPECT_EQ(dropped, mixer().droppedPlays()) << "each counted, to be said";
  ASSERT_GE(firstAfter, 0);
  EXPECT_FALSE(graph_.soundedBetween(backFrame, firstAfter)) << "the tail of a hit the hold cut was heard";
}

// A call of the stream that repeats the position, with a step due in its
// frames. As a stopped server goes on, its graph runs the cycles it missed
// at once and calls the stream once more with the position of the last:
// what the stream gives then is heard nowhere. A discontinuity a driver
// marks repeats the position too, but its cycle is heard like any other.
// Either way the step is heard whole on the Run's grid, none lost: silence
// given to a discontinuity would shift the clock and lose it too.
struct RepeatCase {
  const char* name;
  void (*call)(ScriptedGraph&);
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }
class GraphRepeatTest : public GraphMachineTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(GraphRepeatTest, AStepDueInItIsHeardWholeOnTheGrid) {
  open();
  run();
  advance(1000 * kMs);
  const std::int64_t callFrames = graph_.quantum * kRate / kGraphRate;
  const auto dueInNextCall = [&] {
    const std::vector<std::int64_t>& started = steps_.startedFrames();
    const std::int64_t rendered = mixer().renderedFrames();
    return !started.empty() && started.back() >= rendered && started.back() < rendered + callFrames;
  };
  for (Nanos waited = 0; !dueInNextCall(); waited += kTick) {
    ASSERT_LT(waited, 1000 * kMs) << "no step came due in a call's frames";
    advance(kTick);
  }
  GetParam().call(graph_);
  advance(1000 * kMs);
  stop();
  advance(500 * kMs);
  expectGrid(0.1);
  EXPECT_EQ(toldOf(OutputEvent::Kind::Shifted), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, GraphRepeatTest,
                         ::testing::Values(RepeatCase{"HeardNowhere", [](ScriptedGraph& g) { g.fallBehind(0); }},
                                           RepeatCase{"ADiscontinuity", [](ScriptedGraph& g) { g.discontinuity(); }}),
                         byName);

// A wake that lands as the data thread finds the minute quiet: the loop
// thread alone decides, so the stream is either kept or given up and
// connected anew, never connected while it is still there, and the states
// pass in order, each seen however short.
TEST_F(GraphMachineTest, ARestAndAWakeGoThroughTheirStatesInOrder) {
  open();
  advance(100 * kMs);
  EXPECT_EQ(passed(), (std::vector<StreamState>{StreamState::Connecting, StreamState::Opening, StreamState::Starting,
                                                StreamState::Playing}));
  rest();
  EXPECT_EQ(passed(), (std::vector<StreamState>{StreamState::Playing, StreamState::Resting}));
  run();
  advance(2000 * kMs);
  EXPECT_EQ(passed(), (std::vector<StreamState>{StreamState::Resting, StreamState::Waking, StreamState::Playing}));
  stop();
  // Quiet again, and the event loop wakes the output just as the data thread
  // has put the mixer to sleep: the loop thread, taking the wake before it
  // looks, keeps the stream.
  passed();
  const int connects = graph_.connects;
  for (Nanos waited = 0; waited < plat::audio::kReadyForNs + 2000 * kMs && !mixer().asleep(); waited += kTick)
    advance(kTick);
  ASSERT_TRUE(mixer().asleep());
  ASSERT_EQ(machine_->state(), StreamState::Playing);
  engine_.wake();
  advance(1000 * kMs);
  EXPECT_EQ(passed(), std::vector<StreamState>{StreamState::Playing}) << "kept";
  EXPECT_EQ(graph_.connects, connects);
  EXPECT_TRUE(graph_.active());
  EXPECT_EQ(graph_.connectsWhileConnected, 0);
}
// Traces of what PipeWire 0.3.65 handed the program's stream here, on a null
// sink, each cycle as the process callback read it: another client asking
// the graph for 256, then 2048 frames a cycle and letting go; the stream
// moved to another sink and back; the data thread held 30 ms in its
// callback, twice. Played through the machine as they came, with a sound
// every few cycles, each is told as what was heard: a longer cycle as a
// longer lead and nothing else, each move as a move, each late buffer as a
// lost cycle, and nothing more.
struct TraceCase {
  const char* name;
  int moves, lostCycles, leadChanges;
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }
class GraphTraceTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(GraphTraceTest, IsToldAsItWasHeard) {
  // A server that answers at once.
  struct Server : plat::audio::GraphServer {
    bool connect() override { return true; }
    void disconnect() override {}
    void sync() override { asked = true; }
    bool asked = false;
  } server;
  VirtualSystem system;
  plat::audio::Mixer mixer(kRate);
  static const std::vector<float> kHit(static_cast<std::size_t>(0.05 * kRate), 0.5f);
  mixer.send({.kind = plat::audio::Command::Kind::AddSound,
              .slot = 0,
              .sound = {kHit.data(), static_cast<std::int64_t>(kHit.size())}});
  GraphMachine machine(mixer, server, system);
  std::ifstream trace(std::string(QV_GRAPH_TRACES) + "/" + GetParam().name + ".txt");
  ASSERT_TRUE(trace) << "the trace";
  constexpr Nanos kBase = 1'000'000'000;
  const auto nsOfMs = [](double ms) { return kBase + static_cast<Nanos>(std::llround(ms * 1e6)); };
  std::vector<float> out;
  int cycles = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    double atMs = 0, doneMs = 0;
    Cycle c;
    fields >> atMs >> c.ticks >> c.delayFrames >> c.queuedFrames >> c.bufferedFrames >> c.frames >> c.driverId >>
        doneMs;
    ASSERT_TRUE(fields) << line;
    c.atNs = nsOfMs(atMs);
    c.previousDoneNs = nsOfMs(doneMs);
    c.graphRate = kGraphRate;
    system.t = c.atNs;
    if (cycles == 0) machine.take({GraphFact::Kind::Streaming});
    if (cycles == 1) machine.take({GraphFact::Kind::Start});
    if (cycles % 7 == 3)
      mixer.send({.kind = plat::audio::Command::Kind::Play, .slot = 0, .frame = mixer.renderedFrames() + 64});
    out.assign(2 * static_cast<std::size_t>(c.frames), 0.0f);
    machine.process(c, out.data());
    if (cycles % 4 == 0) machine.take({GraphFact::Kind::Tick});
    if (std::exchange(server.asked, false)) machine.take({GraphFact::Kind::Answer});
    ++cycles;
  }
  ASSERT_GT(cycles, 200);
  EXPECT_EQ(machine.state(), StreamState::Playing);
  std::vector<int> told(8);
  OutputEvent e;
  while (machine.events().take(e)) ++told[static_cast<std::size_t>(e.kind)];
  EXPECT_EQ(told[static_cast<std::size_t>(OutputEvent::Kind::Moved)], GetParam().moves);
  EXPECT_EQ(told[static_cast<std::size_t>(OutputEvent::Kind::GraphHole)], GetParam().lostCycles);
  EXPECT_EQ(told[static_cast<std::size_t>(OutputEvent::Kind::LeadChanged)], GetParam().leadChanges);
  EXPECT_EQ(told[static_cast<std::size_t>(OutputEvent::Kind::Shifted)], 0);
  EXPECT_EQ(told[static_cast<std::size_t>(OutputEvent::Kind::ServerDropout)], 0);
}

INSTANTIATE_TEST_SUITE_P(Traces, GraphTraceTest,
                         ::testing::Values(TraceCase{"quantum", 0, 0, 2}, TraceCase{"move", 2, 0, 0},
                                           TraceCase{"held", 0, 2, 0}),
                         byName);

}  // namespace

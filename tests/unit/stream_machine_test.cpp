// The pulse output's state machine on a virtual clock, against a scripted
// server: what each state does with each fact that can reach it, shown by
// where the steps of a Run are heard afterwards. Every Run must be whole
// (each step heard once, in order) and on one grid within a millisecond,
// whatever rest, start, gap or loss came before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/hold_watch.h"
#include "platform/audio/pulse/stream_machine.h"
#include "platform/audio/timeline.h"
#include "step_run.h"
#include "virtual_system.h"

namespace plat::audio {
// A state in a failure by its name.
inline void PrintTo(StreamState state, std::ostream* os) { *os << stateName(state); }
}  // namespace plat::audio

namespace {

using plat::Nanos;
using plat::audio::Fact;
using plat::audio::StreamMachine;
using plat::audio::StreamState;
using plat::audio::TimingReport;

constexpr double kRate = 44100;
constexpr Nanos kMs = 1'000'000;
constexpr Nanos kTick = kMs / 4;  // the script's resolution
constexpr Nanos kStepNs = testing_support::StepRun::kStepNs;
constexpr double kBufferMs = 15;
constexpr int kSinkFrames = 220;  // what the scripted server's sink holds, at first

// A second in, so that no time of the test is the clock's zero.
struct VirtualSystem : testing_support::VirtualSystem {
  VirtualSystem() { t = 1'000'000'000; }
};

// A sound server as the machine meets it: a stream is ready `readyDelay`
// after it is connected and starts `startDelay` after that, then the server takes its frames at the rate,
// asking for a request's worth whenever the stream holds less than its
// buffer, and answers what it is asked a little later. It can stop taking
// frames for a while (the stream ran dry, or the server's own graph was
// late), go away, or stop answering.
class ScriptedServer : public plat::audio::StreamServer {
 public:
  struct Gap {
    Nanos from, length;
    bool own;   // the stream ran dry (its count of frames played starts again)
    bool said;  // and the server says so
  };

  ScriptedServer(VirtualSystem& system, plat::audio::Mixer& mixer) : system_(system), mixer_(mixer) {}

  // The script.
  Nanos startDelay = 2 * kMs;
  Nanos readyDelay = kMs;
  Nanos answerDelay = kMs / 5;
  int requestFrames = 165;
  // A server that takes the stream's frames a graph cycle at a time, and
  // reports the position as of the last cycle (0: continuously, as
  // PulseAudio reports it).
  int cycleFrames = 0;
  // Such a server, asking for a cycle's worth at a time, as pipewire-pulse.
  void runInCycles(int frames) {
    cycleFrames = frames;
    requestFrames = frames;
  }
  // A share of the reports stamped 1 ms to `staleUpTo` after the position
  // was taken, as a busy server does.
  double staleShare = 0;
  Nanos staleUpTo = 4 * kMs;
  // The first report after a flush as of this long before its stamp: a
  // server that has just gone on after a hold answers what was asked of it
  // in the hold, and what it owes its sinks, first.
  Nanos staleAfterFlush = 0;
  bool answers = true;
  // What the sink holds of what it took: it takes that much ahead of what
  // is heard.
  int sinkFrames = kSinkFrames;
  // The first report that shows a new stream played puts it this far ahead
  // of where it is heard, as pipewire-pulse's did for a stream joining a
  // graph that ran at a long latency.
  int firstReportAhead = 0;

  // Answers a timing request with no report but once in this long (0:
  // every time), as a server that cannot say where the stream is.
  Nanos reportEvery = 0;

  void gap(Nanos length, bool own, bool said) { gaps_.push_back({system_.t, length, own, said}); }
  // The server moves the stream to another sink, which holds `sinkFramesThere`
  // and is heard `later` than the stream was (the move takes that long), and
  // says so.
  void move(int sinkFramesThere, Nanos later) {
    if (later > 0) gap(later, false, false);
    sinkFrames = sinkFramesThere;
    movedUnsaid_ = true;
  }
  // From now on the reports say the stream is `frames` behind where it is
  // heard, as pipewire-pulse's did under load (less behind, for negative
  // frames).
  void reportsFallBehind(int frames) { reportLag_ += frames; }
  // For `length` from now the sink's own timer runs `by` late, longer than
  // it holds: it has taken less than it should, says it holds nothing
  // (PulseAudio's null sink clamps its negative latency), and catches up
  // after, so nothing is heard late.
  void sinkLate(Nanos length, Nanos by) {
    lateFrom_ = system_.t;
    lateTo_ = system_.t + length;
    lateBy_ = by;
  }

  // What the machine asks of the server.
  bool connect(double bufferMs) override {
    ++connects;
    askedBufferMs = bufferMs;
    connected_ = true;
    ready_ = false;
    connectedAt_ = system_.t;
    playFrom_ = system_.t + readyDelay + startDelay;
    written_ = 0;
    reportedPlaying_ = false;
    segments_.clear();
    gaps_.clear();
    return true;
  }
  // What the stream was asked goes with it; the server's own answers come.
  void disconnect() override {
    connected_ = false;
    std::erase_if(answers_, [](const Answer& a) { return a.kind != Fact::Kind::Answer; });
  }
  void askTiming() override { answers_.push_back({system_.t + answerDelay, Fact::Kind::Timing}); }
  void askBuffer(double bufferMs) override {
    askedBufferMs = bufferMs;
    answers_.push_back({system_.t + answerDelay, Fact::Kind::BufferSet});
  }
  void ping() override { answers_.push_back({system_.t + answerDelay, Fact::Kind::Answer}); }
  // What the stream holds beyond what the sink took is dropped: the next
  // frames written follow what the sink holds.
  void flush() override {
    written_ = readAt(system_.t) + sinkFrames;
    std::erase_if(segments_, [this](const Segment& s) { return s.position >= written_; });
    for (Segment& s : segments_) s.count = static_cast<int>(std::min<std::int64_t>(s.count, written_ - s.position));
    ++flushes;
    staleNext_ = staleAfterFlush > 0;
  }
  void write(const float*, int count) override {
    // Which of the mixer's frames went where: those it rendered for this
    // write are the last `count`, if it rendered any.
    const std::int64_t rendered = mixer_.renderedFrames();
    if (rendered - lastRendered_ == count) segments_.push_back({written_, rendered - count, count});
    lastRendered_ = rendered;
    written_ += count;
  }

  // One step of the script's time: the server's requests and answers.
  void run(StreamMachine& machine) {
    if (!answers) return;
    // The server's own answers come whatever becomes of the stream.
    for (auto a = answers_.begin(); a != answers_.end();) {
      if (a->kind != Fact::Kind::Answer || a->at > system_.t) {
        ++a;
        continue;
      }
      a = answers_.erase(a);
      machine.take({Fact::Kind::Answer});
    }
    if (!connected_) return;
    if (movedUnsaid_) {
      movedUnsaid_ = false;
      machine.take({Fact::Kind::Moved});
    }
    if (!ready_ && system_.t >= connectedAt_ + readyDelay) {
      ready_ = true;
      machine.take({Fact::Kind::Ready});
    }
    if (!ready_) return;
    while (connected_ && written_ + requestFrames <= readAt(system_.t) + sinkFrames + bufferFrames()) {
      machine.take({.kind = Fact::Kind::Write, .frames = requestFrames, .out = buffer_.data(), .room = kRoom});
    }
    while (connected_ && !answers_.empty() && answers_.front().at <= system_.t) {
      const Fact::Kind kind = answers_.front().kind;
      answers_.pop_front();
      if (kind != Fact::Kind::Timing) {
        machine.take({kind});
        continue;
      }
      for (const Gap& g : gaps_)
        if (g.said && !told_.count(g.from) && system_.t >= g.from + g.length) {
          told_.insert(g.from);
          machine.take({Fact::Kind::Underflow});
        }
      if (reportEvery > 0 && system_.t - lastReportAt_ < reportEvery) {
        machine.take({Fact::Kind::Timing});
        continue;
      }
      lastReportAt_ = system_.t;
      TimingReport r = report();
      machine.take({.kind = Fact::Kind::Timing, .report = &r});
    }
  }

  // When the mixer's frame is heard, or nullopt if it never went out.
  std::optional<Nanos> heardAt(std::int64_t mixerFrame) const {
    for (const Segment& s : segments_)
      if (mixerFrame >= s.mixerFrame && mixerFrame < s.mixerFrame + s.count)
        return timeOfPosition(s.position + (mixerFrame - s.mixerFrame));
    return std::nullopt;
  }

  int connects = 0, flushes = 0;
  double askedBufferMs = 0;

 private:
  struct Segment {
    std::int64_t position, mixerFrame;
    int count;
  };
  struct Answer {
    Nanos at;
    Fact::Kind kind;
  };
  static constexpr int kRoom = 4096;

  std::int64_t bufferFrames() const { return static_cast<std::int64_t>(askedBufferMs * kRate / 1000); }
  Nanos stalledBefore(Nanos t) const {
    Nanos stalled = 0;
    for (const Gap& g : gaps_) stalled += std::clamp<Nanos>(t - g.from, 0, g.length);
    return stalled;
  }
  // Where the server's reading stands (the frame heard at `t`, the sink
  // holding nothing), and what it has taken.
  std::int64_t positionAt(Nanos t) const {
    if (t < playFrom_) return 0;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(t - playFrom_ - stalledBefore(t)) * kRate / 1e9));
  }
  std::int64_t readAt(Nanos t) const {
    const std::int64_t heard = positionAt(t);
    return cycleFrames > 0 ? heard / cycleFrames * cycleFrames : heard;
  }
  Nanos timeOfPosition(std::int64_t position) const {
    Nanos t = playFrom_ + static_cast<Nanos>(static_cast<double>(position) * 1e9 / kRate);
    for (const Gap& g : gaps_)
      if (t >= g.from) t += g.length;
    return t;
  }
  bool inGap(Nanos t) const {
    return std::any_of(gaps_.begin(), gaps_.end(), [t](const Gap& g) { return t >= g.from && t < g.from + g.length; });
  }
  TimingReport report() {
    const Nanos at = system_.t;
    Nanos stale = 0;
    if (std::uniform_real_distribution<double>(0, 1)(random_) < staleShare)
      stale = std::uniform_int_distribution<Nanos>(kMs, staleUpTo)(random_);
    TimingReport r;
    r.atNs = at;
    r.playing = at >= playFrom_ && !inGap(at);
    const bool late = at >= lateFrom_ && at < lateTo_;
    r.readFrame = readAt(at - stale - (late ? lateBy_ : 0)) + sinkFrames - reportLag_;
    r.sinkFrames = late ? 0 : sinkFrames;
    // As of that long before its stamp, at the rate: the server went on
    // before it.
    if (staleNext_) {
      r.readFrame -= static_cast<std::int64_t>(static_cast<double>(staleAfterFlush) * kRate / 1e9);
      staleNext_ = false;
    }
    if (r.playing && !reportedPlaying_) {
      reportedPlaying_ = true;
      r.readFrame += firstReportAhead;
    }
    r.writeFrame = written_;
    std::int64_t sinceDry = r.readFrame;
    for (const Gap& g : gaps_)
      if (g.own && at >= g.from + g.length) sinceDry = r.readFrame - positionAt(g.from);
    r.sinceUnderrunFrames = sinceDry;
    return r;
  }

  VirtualSystem& system_;
  plat::audio::Mixer& mixer_;
  std::vector<float> buffer_ = std::vector<float>(2 * kRoom);
  bool connected_ = false, ready_ = false, reportedPlaying_ = false, movedUnsaid_ = false, staleNext_ = false;
  Nanos connectedAt_ = 0, playFrom_ = 0, lastReportAt_ = 0;
  std::int64_t written_ = 0, lastRendered_ = 0;
  int reportLag_ = 0;
  Nanos lateFrom_ = 0, lateTo_ = 0, lateBy_ = 0;
  std::vector<Segment> segments_;
  std::vector<Gap> gaps_;
  std::set<Nanos> told_;
  std::deque<Answer> answers_;
  std::mt19937 random_{11};
};

// The program around the machine: an engine placing the steps of a Run on
// the platform clock, as the step timers do, and the output's timer.
class StreamMachineTest : public ::testing::Test {
 protected:
  ~StreamMachineTest() override { mixer().setWaker({}); }

  plat::audio::Mixer& mixer() { return engine_.mixer(); }

  // What the machine told the watcher so far: each kind counted, with the
  // figures of the last of each.
  struct Told : plat::audio::EventTally {
    double longestUnderrunMs = 0, lastServerDropoutMs = 0, lastMoveMs = 0, lastMoveLeadMs = 0, lastShiftMs = 0;
  };
  const Told& told() {
    plat::audio::OutputEvent e;
    while (machine_->events().take(e)) {
      told_.count(e);
      using Kind = plat::audio::OutputEvent::Kind;
      if (e.kind == Kind::Underrun) told_.longestUnderrunMs = std::max(told_.longestUnderrunMs, e.ms);
      if (e.kind == Kind::ServerDropout) told_.lastServerDropoutMs = e.ms;
      if (e.kind == Kind::Moved) {
        told_.lastMoveMs = e.ms;
        told_.lastMoveLeadMs = e.leadMs;
      }
      if (e.kind == Kind::Shifted) told_.lastShiftMs = e.ms;
    }
    return told_;
  }
  Told told_;

  // The output opens and starts as the pulse output does: once connected,
  // and once the server has played it or a second has gone by.
  void open(double bufferMs = kBufferMs) {
    machine_.emplace(engine_.mixer(), server_, system_, bufferMs);
    mixer().setWaker([this] { machine_->take({Fact::Kind::Wake}); });
    // The engine reads the stream's lead as it places each sound, as from
    // the output in use.
    engine_.readLeadFrom(&lead_);
    for (Nanos waited = 0; waited < 1000 * kMs && !machine_->heard(); waited += kTick) advance(kTick);
    machine_->take({Fact::Kind::Start});
  }

  void advance(Nanos span) {
    for (const Nanos end = system_.t + span; system_.t < end;) {
      system_.t += kTick;
      server_.run(*machine_);
      if (system_.t >= nextTick_) {
        machine_->take({Fact::Kind::Tick});
        nextTick_ = system_.t + machine_->tickEveryNs();
      }
      steps_.turn();
    }
  }

  void run() { steps_.run(); }
  void stop() { steps_.stop(); }

  // A sound alone, long ago: what the stream rests from.
  void playOnce() {
    engine_.play(0, platform_.now(), 0.5f, 0.5f);
    advance(500 * kMs);
  }

  // Where each step of the Run was heard.
  std::vector<Nanos> heard() {
    return steps_.heard([this](std::int64_t frame) { return server_.heardAt(frame); });
  }

  // Every step placed was heard once, in order, on one grid within 1 ms.
  void expectOneGrid(std::size_t atLeast) {
    const std::vector<Nanos> times = heard();
    ASSERT_GE(times.size(), atLeast);
    ASSERT_EQ(times.size(), steps_.placedAt().size()) << "one sound for each step";
    for (std::size_t k = 0; k < times.size(); ++k) {
      ASSERT_GE(times[k], 0) << "step " << k << " was never heard";
      EXPECT_NEAR(static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs, 0, 1.0)
          << "step " << k;
    }
  }
  // The steps placed from `from` on, against the grid of the first.
  void expectOnGridFrom(Nanos from, double withinMs) {
    const std::vector<Nanos> times = heard();
    ASSERT_EQ(times.size(), steps_.placedAt().size()) << "one sound for each step";
    int checked = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
      if (steps_.placedAt()[k] < from) continue;
      ++checked;
      EXPECT_NEAR(static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs, 0, withinMs)
          << "step " << k;
    }
    EXPECT_GE(checked, 10);
  }
  // From the first step's timer to its sound.
  double firstStepAfterMs() {
    const std::vector<Nanos> times = heard();
    return times.empty() ? -1 : static_cast<double>(times[0] - steps_.placedAt()[0]) / kMs;
  }
  double leadMs() const { return static_cast<double>(machine_->lead()) / kMs; }

  // The stream's lead, as the output in use gives it to the engine.
  struct MachineLead : plat::audio::LeadSource {
    explicit MachineLead(const std::optional<StreamMachine>& m) : machine(m) {}
    Nanos placementLead() const override { return machine->lead(); }
    const std::optional<StreamMachine>& machine;
  };

  VirtualSystem system_;
  plat::audio::MixerEngine engine_{kRate};
  plat::audio::AudioClock platform_{engine_.mixer().streamClock(), system_};
  ScriptedServer server_{system_, engine_.mixer()};
  std::optional<StreamMachine> machine_;
  MachineLead lead_{machine_};
  Nanos nextTick_ = 0;
  testing_support::StepRun steps_{engine_, platform_, system_};
};

// The first Run after start-up, and one after a long rest, on servers that
// start a new stream at once, as an idle card does, and as late as a sink
// that idles at a long latency: the whole Run waits for the server, and
// keeps one grid.
struct StartCase {
  const char* name;
  Nanos startDelay;
  Nanos restBeforeRun;  // after one sound; 0: the Run is the first sound
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public StreamMachineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, TheRunIsWholeAndOnOneGrid) {
  const StartCase& c = GetParam();
  server_.startDelay = c.startDelay;
  open();
  if (c.restBeforeRun > 0) {
    playOnce();
    advance(c.restBeforeRun);
  }
  const bool rested = machine_->state() == StreamState::Resting;
  run();
  advance(5000 * kMs);
  stop();
  advance(500 * kMs);
  expectOneGrid(20);
  // The first step fires, lighting its lamp, the lead before it is heard,
  // as every step after it: a new stream's wait for the server comes
  // before it, never less than that wait.
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 5);
  if (rested) {
    const double startMs = static_cast<double>(c.startDelay) / kMs;
    const double runToFirstMs = static_cast<double>(heard().front() - steps_.runAt()) / kMs;
    EXPECT_GE(runToFirstMs, static_cast<double>(kStepNs) / kMs + leadMs() + startMs - 1);
  }
  // The minute written out: a shorter one read from the machine would agree
  // with itself.
  EXPECT_EQ(rested, c.restBeforeRun > 60'000 * kMs);
  EXPECT_EQ(told().underruns + told().serverDropouts, 0) << "nothing ran dry";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartTest,
    ::testing::Values(StartCase{"FirstRunOnAServerThatStartsAtOnce", 2 * kMs, 0},
                      StartCase{"FirstRunOnASinkThatWakesLate", 1500 * kMs, 0},
                      StartCase{"RunWithinTheReadyMinute", 2 * kMs, 30'000 * kMs},
                      StartCase{"RunAfterARestOnAServerThatStartsAtOnce", 2 * kMs, 75'000 * kMs},
                      StartCase{"RunAfterARestWhenTheSinkWakes130msLater", 130 * kMs, 75'000 * kMs},
                      StartCase{"RunAfterARestWhenTheSinkWakes1500msLater", 1500 * kMs, 75'000 * kMs}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamMachineTest, AMinuteOfQuietGivesTheStreamUpAndTheNextSoundConnectsANewOne) {
  open();
  playOnce();
  // Still ready 59.5 s after the sound, given up 61 s after it: written out,
  // not read from the machine's own constant.
  advance(59'000 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Playing) << "ready for a Run all the minute";
  advance(1'500 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Resting) << "given up once the minute is out";
  EXPECT_EQ(server_.connects, 1);
  engine_.stop(0, platform_.now());
  EXPECT_EQ(machine_->state(), StreamState::Resting) << "a stop of nothing sounding wakes nothing";
  run();
  EXPECT_EQ(machine_->state(), StreamState::Waking) << "Run wakes it: a new stream connects";
  EXPECT_EQ(server_.connects, 2);
  advance(100 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Playing);
}

TEST_F(StreamMachineTest, StaleReportsKeepTheGrid) {
  // pipewire-pulse: the position as of its graph's last cycle (256 frames
  // at 48 kHz), fresh when asked at its request for data; and some of the
  // reports stamped late by a busy server. Each look takes the freshest.
  server_.runInCycles(235);
  server_.staleShare = 0.2;
  server_.startDelay = 40 * kMs;
  open();
  run();
  advance(6000 * kMs);
  stop();
  advance(500 * kMs);
  expectOneGrid(30);
}

// Drop-outs in the middle of a Run: the steps after them are heard on the
// Run's grid again, and each kind is counted apart, and only while
// something sounds.
struct GapCase {
  const char* name;
  Nanos length;
  bool own, said;
  bool duringSound;
  int cycleFrames = 0;  // a server of graph cycles, as pipewire-pulse
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class GapTest : public StreamMachineTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapTest, IsCountedByItsKindAndTheGridHolds) {
  const GapCase& c = GetParam();
  if (c.cycleFrames > 0) server_.runInCycles(c.cycleFrames);
  open();
  if (c.duringSound) run();
  advance(2000 * kMs);
  const Nanos gapAt = system_.t;
  server_.gap(c.length, c.own, c.said);
  advance(3000 * kMs);
  EXPECT_EQ(told().underruns, c.own && c.duringSound ? 1 : 0);
  EXPECT_EQ(told().serverDropouts, !c.own && c.duringSound ? 1 : 0);
  if (c.own && c.duringSound) {
    EXPECT_NEAR(told().longestUnderrunMs, static_cast<double>(c.length) / kMs, 1) << "its length";
  }
  if (!c.own && c.duringSound) {
    EXPECT_NEAR(told().lastServerDropoutMs, static_cast<double>(c.length) / kMs, 0.5) << "how far it moved";
  }
  if (!c.duringSound) return;
  // The steps after the gap, once a look has seen it: the grid of those
  // before it, moved by nothing.
  const std::vector<Nanos> times = heard();
  int checked = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (steps_.placedAt()[k] < gapAt + c.length + 2 * StreamMachine::kReportEveryNs) continue;
    ++checked;
    EXPECT_NEAR(static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs, 0, 1.0)
        << "step " << k;
  }
  EXPECT_GE(checked, 10);
}

INSTANTIATE_TEST_SUITE_P(Gaps, GapTest,
                         ::testing::Values(GapCase{"AnUnderrunTheServerTellsOf", 3 * kMs, true, true, true},
                                           // pipewire-pulse: no notice, but its count of frames played starts again.
                                           GapCase{"AnUnderrunOnlyTheReportsShow", 20 * kMs, true, false, true},
                                           GapCase{"TheServersOwnDropOut", 10 * kMs, false, false, true},
                                           // A graph that lost a cycle: every client is heard a cycle later,
                                           // and no notice comes.
                                           GapCase{"AHoleInTheGraphWithNoNotice", 235 * 10 * kMs / 441, false, false,
                                                   true, 235},
                                           GapCase{"TwoCyclesLost", 470 * 10 * kMs / 441, false, false, true, 235},
                                           GapCase{"AnUnderrunInSilenceCountsNone", 20 * kMs, true, true, false},
                                           GapCase{"AServerDropOutInSilenceCountsNone", 10 * kMs, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server held for longer than the stream's lead, in the middle of a Run
// or from before its Run (its process stopped, or its thread not run): it takes nothing and
// answers nothing, and its sink's position stands. The watcher finds it
// while it lasts; when the server takes the stream again, the sounds placed
// meanwhile are not sent on their old frames, where each would be heard
// late by the whole hold and the first would sound with the next: they
// move with the clock and keep the Run's grid, and those whose time passed
// in the hold are dropped and counted. No step is heard late.
struct HoldCase {
  const char* name;
  Nanos length;
  Nanos beforeRun;       // the hold began this long before Run (0: 2 s into the Run)
  Nanos staleAfter = 0;  // the server's first report after the flush, this stale
  int cycleFrames = 0;   // a server of graph cycles, as pipewire-pulse
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
class HoldTest : public StreamMachineTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldTest, NoStepIsHeardLateAndThoseDueInItAreDropped) {
  const Nanos length = GetParam().length;
  const Nanos beforeRun = GetParam().beforeRun;
  server_.staleAfterFlush = GetParam().staleAfter;
  if (GetParam().cycleFrames > 0) server_.runInCycles(GetParam().cycleFrames);
  open();
  if (beforeRun == 0) run();
  // The watcher looks every 20 ms, as the output switch's does.
  plat::audio::HoldWatch watch;
  std::optional<Nanos> noticedAt, backAt;
  const auto watched = [&](Nanos span) {
    for (const Nanos end = system_.t + span; system_.t < end;) {
      advance(20 * kMs);
      const StreamState s = machine_->state();
      const auto seen = watch.look(mixer().renders(), s == StreamState::Playing || s == StreamState::Relocating,
                                   system_.t, machine_->lead());
      if (seen && seen->kind == plat::audio::HoldWatch::Seen::Kind::Held) {
        noticedAt = system_.t;
        machine_->noticeHold();
      }
      if (seen && seen->kind == plat::audio::HoldWatch::Seen::Kind::Back) backAt = system_.t;
    }
  };
  watched(2000 * kMs);
  const Nanos heldAt = system_.t;
  server_.gap(length, false, false);
  server_.answers = false;
  if (beforeRun > 0) {
    watched(beforeRun);
    run();
  }
  watched(length - beforeRun);
  server_.answers = true;
  watched(3000 * kMs);
  stop();
  advance(500 * kMs);
  ASSERT_TRUE(noticedAt) << "found while it lasted";
  EXPECT_LE(*noticedAt - heldAt, machine_->lead() + 40 * kMs);
  ASSERT_TRUE(backAt);
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size());
  // The Run's grid from its first step's timer, k steps on, heard the lead
  // after: not the grid of a step heard, nor each step's own timer, which a
  // clock that stood in the hold would carry with it. Pressed in the hold,
  // that first timer still fires one step after Run.
  const Nanos lead = machine_->lead();
  ASSERT_FALSE(steps_.placedAt().empty());
  const Nanos zero = steps_.placedAt()[0] + lead;
  if (beforeRun > 0) {
    EXPECT_NEAR(static_cast<double>(steps_.placedAt()[0] - steps_.runAt()) / kMs, 150, 1) << "step 1's timer";
  }
  int dropped = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    const Nanos due = zero + static_cast<Nanos>(k) * kStepNs;
    if (times[k] < 0) {
      ++dropped;
      // Its time, on the Run's grid, fell in the hold or the silence that
      // placed the stream again.
      EXPECT_GE(due, heldAt) << "step " << k;
      EXPECT_LE(due, *backAt + machine_->lead()) << "step " << k;
      continue;
    }
    const double offMs = static_cast<double>(times[k] - due) / kMs;
    EXPECT_GE(offMs, -1.0) << "step " << k;
    EXPECT_LE(offMs, plat::audio::Mixer::kLatestStartMs) << "step " << k << " heard late";
  }
  if (beforeRun == 0) {
    EXPECT_GE(dropped, static_cast<int>(length / kStepNs) - 1) << "the steps due in the hold";
  }
  EXPECT_EQ(dropped, mixer().droppedPlays()) << "each counted, to be said";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HoldTest,
    ::testing::Values(HoldCase{"Of300msInARun", 300 * kMs, 0}, HoldCase{"Of600msInARun", 600 * kMs, 0},
                      HoldCase{"Of720msInARun", 720 * kMs, 0},
                      // Steps 1 and 5 of a Run pressed during it would sound as one.
                      HoldCase{"Of650msFromBeforeRun", 650 * kMs, 135 * kMs},
                      HoldCase{"Of720msFromBeforeRun", 720 * kMs, 135 * kMs},
                      // The server's first report after it went on, stale by 22 ms:
                      // placed by it alone, the first step back, due 65 ms after the
                      // hold, was heard 18 ms early; after a hold of 680 ms it was
                      // dropped, though due once the stream was back.
                      HoldCase{"Of680msInARunAndAStaleReportAfter", 680 * kMs, 0, 22 * kMs},
                      HoldCase{"Of700msInARunAndAStaleReportAfter", 700 * kMs, 0, 22 * kMs},
                      // pipewire-pulse reports the position as of the graph's last
                      // cycle: placed by its first report alone, the first step back
                      // was heard 7 ms early.
                      HoldCase{"Of650msFromBeforeRunOnAServerOfCycles", 650 * kMs, 135 * kMs, 0, 940},
                      HoldCase{"Of700msInARunAndAStaleReportAfterOnAServerOfCycles", 700 * kMs, 0, 22 * kMs, 940}),
    [](const auto& info) { return std::string(info.param.name); });

// A server of graph cycles (pipewire-pulse) at the cycles another client can
// drive it to, 128 and 256 frames at 48 kHz, and its default, 1024: one
// cycle lost is followed and counted with its length, while reports stale
// by up to a cycle are neither counted nor followed.
struct CycleCase {
  const char* name;
  int cycleFrames;  // at the mixer's 44.1 kHz
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class CycleTest : public StreamMachineTest, public ::testing::WithParamInterface<CycleCase> {
 protected:
  void SetUp() override {
    server_.runInCycles(GetParam().cycleFrames);
    // PipeWire's first buffer, which holds two of its default cycles.
    open(45);
    machine_->holdByCycle();
    run();
    advance(2000 * kMs);
  }
  Nanos cycleNs() const { return static_cast<Nanos>(GetParam().cycleFrames * 1e9 / kRate); }
};

TEST_P(CycleTest, ALostCycleIsFollowedAndCounted) {
  const Nanos lostAt = system_.t;
  server_.gap(cycleNs(), false, false);
  advance(3000 * kMs);
  EXPECT_EQ(told().serverDropouts, 1);
  EXPECT_EQ(told().underruns, 0);
  EXPECT_NEAR(told().lastServerDropoutMs, static_cast<double>(cycleNs()) / kMs, 0.5) << "one cycle";
  // Once a look has seen it, the steps are heard on the Run's grid again.
  expectOnGridFrom(lostAt + cycleNs() + 2 * StreamMachine::kReportEveryNs, 0.5);
}

TEST_P(CycleTest, ReportsStaleByUpToACycleAreNoDropOut) {
  server_.staleShare = 0.3;
  server_.staleUpTo = cycleNs();
  advance(6000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_EQ(told().serverDropouts + told().underruns, 0);
  expectOneGrid(40);
}

INSTANTIATE_TEST_SUITE_P(Cycles, CycleTest,
                         ::testing::Values(CycleCase{"Of128Frames", 118}, CycleCase{"Of256Frames", 235},
                                           CycleCase{"Of1024Frames", 940}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reports that fell two cycles behind and came back: the fall is followed
// as a drop-out (nothing tells it from one), the return too, so the steps
// after it are on the grid again; but a stream put sooner lost nothing,
// and is no drop-out of a negative length: it is told as the shift it is,
// since it moves the steps placed before it.
TEST_F(StreamMachineTest, AJumpThatPutsTheStreamSoonerIsNoDropOut) {
  server_.runInCycles(940);
  open(45);
  machine_->holdByCycle();
  run();
  advance(2000 * kMs);
  server_.reportsFallBehind(2 * 940);
  advance(1000 * kMs);
  ASSERT_EQ(told().serverDropouts, 1);
  const Nanos backAt = system_.t;
  server_.reportsFallBehind(-2 * 940);
  advance(3000 * kMs);
  EXPECT_EQ(told().serverDropouts, 1) << "the return counts none";
  EXPECT_NEAR(told().lastServerDropoutMs, 2 * 940 * 1000.0 / kRate, 0.5) << "the fall's, not the return's";
  EXPECT_EQ(told().shifts, 1) << "the return, told as a shift";
  EXPECT_NEAR(told().lastShiftMs, -2 * 940 * 1000.0 / kRate, 0.5) << "sooner by the return";
  expectOnGridFrom(backAt + 2 * StreamMachine::kReportEveryNs, 1.0);
}

TEST_F(StreamMachineTest, AFirstReportFarAheadOfTheRestMovesNothing) {
  server_.runInCycles(235);
  server_.startDelay = 100 * kMs;
  server_.firstReportAhead = 1630;
  open();
  playOnce();
  advance(plat::audio::kReadyForNs + 2000 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Resting);
  run();
  advance(5000 * kMs);
  stop();
  advance(500 * kMs);
  expectOneGrid(20);
  EXPECT_EQ(told().serverDropouts + told().underruns, 0) << "no drop-out, so none counted";
  // After the server's start: the silence written before it, and the looks
  // that place the stream.
  EXPECT_LT(firstStepAfterMs(), leadMs() + 100 + 60);
}

TEST_F(StreamMachineTest, AStartThatRanDryBeforeItWasPlacedCountsNothing) {
  server_.startDelay = 100 * kMs;
  open();
  playOnce();
  advance(plat::audio::kReadyForNs + 2000 * kMs);
  run();
  advance(10 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Starting);
  server_.gap(20 * kMs, true, true);
  advance(5000 * kMs);
  stop();
  advance(500 * kMs);
  expectOneGrid(20);
  EXPECT_EQ(told().underruns + told().serverDropouts, 0);
}

TEST_F(StreamMachineTest, ASinkLateOnItsOwnTimerMovesNoStep) {
  open();
  run();
  advance(2000 * kMs);
  server_.sinkLate(150 * kMs, 40 * kMs);
  advance(3000 * kMs);
  expectOneGrid(30);
  EXPECT_EQ(told().serverDropouts, 0);
  EXPECT_EQ(told().underruns, 0);
}

TEST_F(StreamMachineTest, ABufferChosenWhileResting) {
  open();
  const double beyondBuffer = leadMs() - kBufferMs;
  playOnce();
  advance(plat::audio::kReadyForNs + 1000 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Resting);
  machine_->take({.kind = Fact::Kind::Buffer, .bufferMs = 40});
  EXPECT_NEAR(leadMs(), 40 + beyondBuffer, 0.5) << "the lead the next stream will need, at once";
  run();
  advance(3000 * kMs);
  EXPECT_EQ(server_.askedBufferMs, 40) << "the new stream asks for it";
  expectOneGrid(15);
}

TEST_F(StreamMachineTest, ASmallerBufferLowersTheLeadOnceTheServerHasIt) {
  open();
  const double beyondBuffer = leadMs() - kBufferMs;
  machine_->take({.kind = Fact::Kind::Buffer, .bufferMs = 40});
  EXPECT_NEAR(leadMs(), 40 + beyondBuffer, 0.5) << "a larger one at once";
  machine_->take({.kind = Fact::Kind::Buffer, .bufferMs = 25});
  EXPECT_NEAR(leadMs(), 40 + beyondBuffer, 0.5) << "a smaller one not yet";
  advance(5 * kMs);
  EXPECT_NEAR(leadMs(), 25 + beyondBuffer, 0.5);
}

// A buffer asked for while a new stream connects (it asked for the buffer
// before) is sent once the stream is ready; a smaller one lowers the lead
// only once the server has it.
struct ConnectingBufferCase {
  const char* name;
  double beforeMs, askedMs;
};

void PrintTo(const ConnectingBufferCase& c, std::ostream* os) { *os << c.name; }

class BufferWhileConnectingTest : public StreamMachineTest,
                                  public ::testing::WithParamInterface<ConnectingBufferCase> {};

TEST_P(BufferWhileConnectingTest, IsSentOnceTheStreamIsReady) {
  const ConnectingBufferCase& c = GetParam();
  open();
  const double beyondBuffer = leadMs() - kBufferMs;
  machine_->take({.kind = Fact::Kind::Buffer, .bufferMs = c.beforeMs});
  playOnce();
  advance(plat::audio::kReadyForNs + 1000 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Resting);
  run();
  while (machine_->state() == StreamState::Resting) advance(kTick);
  ASSERT_EQ(server_.askedBufferMs, c.beforeMs) << "the new stream connects with the buffer it had";
  machine_->take({.kind = Fact::Kind::Buffer, .bufferMs = c.askedMs});
  EXPECT_NEAR(leadMs(), std::max(c.beforeMs, c.askedMs) + beyondBuffer, 0.5)
      << "a larger lead at once, a smaller one once the server has it";
  advance(3000 * kMs);
  EXPECT_EQ(server_.askedBufferMs, c.askedMs);
  EXPECT_NEAR(leadMs(), c.askedMs + beyondBuffer, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Buffers, BufferWhileConnectingTest,
                         ::testing::Values(ConnectingBufferCase{"Larger", kBufferMs, 40},
                                           ConnectingBufferCase{"Smaller", 40, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server moves the stream to another sink while a Run plays: what the
// new sink holds is measured and the lead follows it, so the steps after
// are on the Run's grid moved by the lead's change alone (which the output
// says), and a move is no drop-out.
struct MoveCase {
  const char* name;
  int cycleFrames;      // 0: PulseAudio; else a graph's cycle, as pipewire-pulse
  int sinkFramesThere;  // what the new sink holds
  Nanos later;          // how much later the stream is heard there
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class MoveTest : public StreamMachineTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, TheLeadFollowsTheNewSinkAndTheGridHolds) {
  const MoveCase& c = GetParam();
  if (c.cycleFrames > 0) server_.runInCycles(c.cycleFrames);
  open();
  run();
  advance(2000 * kMs);
  const double leadBefore = leadMs();
  const Nanos movedAt = system_.t;
  server_.move(c.sinkFramesThere, c.later);
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  const double leadChangeMs = (c.sinkFramesThere - kSinkFrames) * 1000.0 / kRate;
  EXPECT_NEAR(leadMs() - leadBefore, leadChangeMs, 1) << "the lead holds what the new sink holds";
  EXPECT_EQ(told().moves, 1);
  EXPECT_NEAR(told().lastMoveMs, static_cast<double>(c.later) / kMs, 0.5) << "how far, to say";
  EXPECT_EQ(told().lastMoveLeadMs > 0, std::abs(leadChangeMs) >= 1) << "said if it changed";
  EXPECT_EQ(told().leadChanges, 0) << "said with the move";
  EXPECT_EQ(told().underruns + told().serverDropouts, 0) << "a move is no drop-out";
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size()) << "one sound for each step";
  int after = 0;
  for (std::size_t k = 0; k < times.size(); ++k) {
    ASSERT_GE(times[k], 0) << "step " << k << " was never heard";
    const double offGridMs = static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs;
    if (steps_.placedAt()[k] + static_cast<Nanos>(leadBefore * kMs) < movedAt) {
      EXPECT_NEAR(offGridMs, 0, 1.0) << "step " << k << ", before the move";
    } else if (steps_.placedAt()[k] > movedAt + c.later + 3 * StreamMachine::kReportEveryNs) {
      ++after;
      EXPECT_NEAR(offGridMs, leadMs() - leadBefore, 1.0) << "step " << k << ", after the move";
    }
  }
  EXPECT_GE(after, 15);
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveTest,
                         ::testing::Values(MoveCase{"ToALikeSink", 0, 220, 0},
                                           MoveCase{"ToASinkThatHoldsMore", 0, 880, 3 * kMs},
                                           MoveCase{"ToASinkThatHoldsLess", 0, 88, 1 * kMs},
                                           MoveCase{"OnPipeWireHeardLaterThere", 235, 470, 7 * kMs}),
                         [](const auto& info) { return std::string(info.param.name); });

// A move to a sink that holds more takes in frames ahead at once: a sound
// placed by the lead before would land on a frame already rendered, heard
// late. The lead the stream measures there holds from the next sound
// placed, so no step is late and each is on the grid, moved by the lead's
// change or not at all.
TEST_F(StreamMachineTest, AMoveToASinkThatHoldsMoreLeavesNoStepLate) {
  open();
  run();
  advance(2000 * kMs);
  const double leadBefore = leadMs();
  server_.move(8 * kSinkFrames, 0);
  advance(kTick);
  EXPECT_EQ(machine_->state(), StreamState::Relocating) << "moved: to be placed again";
  advance(3000 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Playing);
  stop();
  advance(500 * kMs);
  const double changeMs = leadMs() - leadBefore;
  ASSERT_NEAR(changeMs, 7 * kSinkFrames * 1000.0 / kRate, 1);
  EXPECT_EQ(mixer().latePlays(), 0) << "steps placed on frames already rendered";
  const std::vector<Nanos> times = heard();
  ASSERT_EQ(times.size(), steps_.placedAt().size()) << "one sound for each step";
  for (std::size_t k = 0; k < times.size(); ++k) {
    const double offGridMs = static_cast<double>(times[k] - times[0] - static_cast<Nanos>(k) * kStepNs) / kMs;
    EXPECT_TRUE(std::abs(offGridMs) <= 1 || std::abs(offGridMs - changeMs) <= 1)
        << "step " << k << " heard " << offGridMs << " ms off the grid";
  }
}

// The default output changed while the stream rested: the next stream plays
// on a sink that holds more, and the lead follows it once the stream is
// placed. Run woke the stream, whose clock stood until then, so every step,
// the first too, is placed by the new lead: the Run is on one grid, each
// step heard the new lead after it fires, and the output says the change.
TEST_F(StreamMachineTest, ANewStreamOnAnotherOutputIsMeasuredAgain) {
  open();
  const double leadBefore = leadMs();
  playOnce();
  advance(plat::audio::kReadyForNs + 1000 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Resting);
  server_.sinkFrames = 4 * kSinkFrames;
  run();
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_NEAR(leadMs() - leadBefore, 3 * kSinkFrames * 1000.0 / kRate, 1);
  EXPECT_EQ(told().leadChanges, 1) << "said";
  EXPECT_EQ(told().moves, 0);
  expectOneGrid(15);
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 1) << "the first step by the new lead too";
  EXPECT_EQ(mixer().latePlays(), 0);
}

// A Run with no step lit for longer than the stream's ready minute: each
// step keeps the stream ready, so the step lit then is heard the lead after
// it fires, as its light shows, not after a new stream's start.
TEST_F(StreamMachineTest, ARunWithNothingLitKeepsItsStreamReady) {
  server_.startDelay = 800 * kMs;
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
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 1) << "the step lit is heard with its light";
  expectOneGrid(15);
  stop();
  advance(plat::audio::kReadyForNs + 1000 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Resting) << "a minute after the Run's last step";
}

// A server slow to make the first stream ready: the output starts
// rendering while it still connects, and the stream is placed once ready
// and played, the first Run whole and on one grid.
TEST_F(StreamMachineTest, AStreamReadyOnlyAfterTheOutputStartedIsPlacedOnceReady) {
  server_.readyDelay = 1500 * kMs;
  open();
  EXPECT_EQ(machine_->state(), StreamState::Waking) << "started while connecting";
  run();
  advance(3000 * kMs);
  stop();
  advance(500 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Playing);
  expectOneGrid(15);
  EXPECT_NEAR(firstStepAfterMs(), leadMs(), 5);
  EXPECT_EQ(mixer().latePlays(), 0);
}

// A server that can say where the stream is only once a second: the clock's
// loop takes each report in without swinging.
TEST_F(StreamMachineTest, ReportsASecondApartKeepTheGrid) {
  server_.staleShare = 0.3;
  open();
  run();
  advance(1000 * kMs);
  server_.reportEvery = 1000 * kMs;
  advance(8000 * kMs);
  stop();
  advance(500 * kMs);
  expectOneGrid(50);
}

TEST_F(StreamMachineTest, ALossWhileReconnectingLeavesTheClockWhereItStood) {
  open();
  playOnce();
  advance(plat::audio::kReadyForNs + 1000 * kMs);
  server_.startDelay = 1500 * kMs;
  run();
  advance(kStepNs + 200 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Starting);
  const Nanos stood = platform_.now();
  machine_->take({.kind = Fact::Kind::Failed, .error = 1});
  EXPECT_EQ(machine_->state(), StreamState::Lost);
  // The silent output takes over from the standing clock: no jump.
  plat::audio::takeOverAt(mixer(), system_.t);
  EXPECT_NEAR(static_cast<double>(platform_.now() - stood) / kMs, 0, 0.1);
}

TEST_F(StreamMachineTest, AServerThatHangsIsNoticedWithinTwoSecondsPlayingOrResting) {
  for (bool resting : {false, true}) {
    SCOPED_TRACE(resting ? "resting" : "playing");
    server_.answers = true;
    open();
    playOnce();
    if (resting) advance(plat::audio::kReadyForNs + 1000 * kMs);
    ASSERT_EQ(machine_->state(), resting ? StreamState::Resting : StreamState::Playing);
    server_.answers = false;
    advance(2000 * kMs + StreamMachine::kPingEveryNs / 2);
    EXPECT_EQ(machine_->state(), StreamState::Hung);
  }
}

TEST_F(StreamMachineTest, AServerThatHangsWhileANewStreamConnectsIsHung) {
  open();
  playOnce();
  advance(plat::audio::kReadyForNs + 1000 * kMs);
  ASSERT_EQ(machine_->state(), StreamState::Resting);
  run();
  while (machine_->state() == StreamState::Resting) advance(kTick);
  server_.answers = false;
  advance(plat::audio::kHungAfterNs + 2 * StreamMachine::kReportEveryNs);
  EXPECT_EQ(machine_->state(), StreamState::Hung);
}

TEST_F(StreamMachineTest, AStreamTheServerNeverPlaysIsLost) {
  server_.startDelay = 3'600'000 * kMs;
  open();
  advance(plat::audio::kStartWithinNs + 200 * kMs);
  EXPECT_EQ(machine_->state(), StreamState::Lost);
  EXPECT_EQ(machine_->error(), StreamMachine::kNeverPlayed);
}

}  // namespace

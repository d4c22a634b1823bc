// The platform's threads meeting for real, as the unit tests on the virtual
// clock never let them: the event loop placing sounds while an output thread
// renders and the clock is read, a stream that rests and is woken for the
// next sound, and stores while the sync thread drains them. The test
// command runs them under ThreadSanitizer too, where any race is a failure.
// None of them measures time: each waits for what it expects, and gives up
// only after a bound no working run comes near.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/output.h"
#include "platform/core/controls.h"
#include "platform/core/files.h"
#include "platform/core/platform.h"
#include "platform/core/steady_clock.h"
#include "platform/core/virtual_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plat::Nanos;
using plat::audio::MixEvent;

constexpr double kRate = 44100;
// Far beyond what any of these waits takes on a loaded machine.
constexpr auto kPatience = 60s;

// Polls `done` until it holds or patience runs out; answers whether it held.
bool waitUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string dir = (fs::temp_directory_path() / "qv418-threads-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("no scratch folder");
    path_ = dir;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The records of what the mixer did, gathered on the event loop's side.
struct Heard {
  int started = 0, stopped = 0, dropped = 0;
  bool inOrder = true;  // no start before its requested frame
  void take(plat::audio::Mixer& mixer) {
    MixEvent e;
    while (mixer.takeEvent(e)) {
      if (e.kind == MixEvent::Kind::Started) {
        ++started;
        inOrder = inOrder && e.frame >= e.requestedFrame;
      } else if (e.kind == MixEvent::Kind::Dropped) {
        ++dropped;
      } else {
        ++stopped;
      }
    }
  }
};

// An engine on the event loop's side, with a short click loaded as a sound
// file like any other; each test adds the output whose thread renders it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path file = scratch_.path() / "click.wav";
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr);
    std::vector<float> click(200);
    for (std::size_t i = 0; i < click.size(); ++i) click[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
    sf_write_float(sf, click.data(), static_cast<sf_count_t>(click.size()));
    sf_close(sf);
    click_ = engine_.loadSound(file);
    ASSERT_GE(click_, 0);
  }

  // Four rounds of ten plays, each round until the output rests after it:
  // every play started, none before its frame, the output never lost.
  Heard playRoundsEachToRest(plat::audio::Output& output, const plat::ClockSource& clock);
  // The pulse output on the test command's server, started, resting after
  // a short quiet; sounds placed by its lead. Null, with the test failed,
  // where it does not open.
  std::unique_ptr<plat::audio::Output> startPulse() {
    std::string why;
    auto output = plat::audio::openPulse(engine_.mixer(), system_, why, 300 * plat::kNanosPerMs);
    EXPECT_TRUE(output) << why;
    if (!output) return nullptr;
    output->start();
    engine_.setLead(output->placementLead());
    return output;
  }

  ScratchFolder scratch_;
  plat::SteadyClock system_;
  plat::audio::MixerEngine engine_{kRate, 10 * plat::kNanosPerMs};
  int click_ = -1;
};

TEST_F(EngineTest, TheLoopPlacesSoundsWhileTheOutputRendersAndTheClockIsRead) {
  plat::audio::AudioClock clock(engine_.mixer().streamClock(), system_);
  // Renders on a thread of its own at the wall clock's pace and publishes
  // the stream clock's anchor before each buffer.
  plat::audio::SilentOutput output(engine_.mixer(), system_, kRate, 64);

  constexpr int kPlays = 300;
  int stops = 0;
  Nanos previous = 0;
  std::int64_t lastFrame = 0;
  for (int n = 0; n < kPlays; ++n) {
    const Nanos now = clock.now();
    ASSERT_GE(now, previous) << "the clock ran back at play " << n;
    previous = now;
    engine_.play(click_, now, 0.5f, 0.5f);
    lastFrame = engine_.frameForEvent(now);
    if (n % 5 == 0) engine_.setGains(click_, 0.2f, 0.4f);
    if (n % 9 == 0) {
      engine_.stop(click_, now);
      ++stops;
    }
    std::this_thread::sleep_for(200us);
  }

  Heard heard;
  const bool all = waitUntil([&] {
    heard.take(engine_.mixer());
    return heard.started == kPlays && heard.stopped == stops && engine_.mixer().streamClock().read().frame > lastFrame;
  });
  EXPECT_TRUE(all) << heard.started << " of " << kPlays << " plays and " << heard.stopped << " of " << stops
                   << " stops reached the audio thread";
  EXPECT_TRUE(heard.inOrder) << "a play started before its frame";
}

// Stands for the pulse output: it renders as the server asks, and once all
// has been quiet for a while it rests (the pulse output corks its stream)
// until the mixer's waker calls it back for the next sound.
class RestingOutput {
 public:
  RestingOutput(plat::audio::Mixer& mixer, const plat::ClockSource& clock) : mixer_(mixer), clock_(clock) {
    mixer_.setWaker([this] {
      std::lock_guard lock(mutex_);
      resting_ = false;
      wake_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
  }
  ~RestingOutput() {
    mixer_.setWaker({});
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  bool resting() {
    std::lock_guard lock(mutex_);
    return resting_;
  }

 private:
  static constexpr int kFrames = 64;
  static constexpr std::int64_t kQuietFramesToRest = 256;

  void run() {
    std::vector<float> buffer(2 * kFrames);
    std::int64_t frame = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !resting_; });
        if (stop_) return;
      }
      mixer_.streamClock().publish({frame, clock_.now(), 1e9 / kRate, 0});
      mixer_.render(buffer.data(), kFrames);
      frame += kFrames;
      if (mixer_.quietFrames() > kQuietFramesToRest && mixer_.fallAsleep()) {
        std::lock_guard lock(mutex_);
        resting_ = true;
      }
      std::this_thread::sleep_for(50us);
    }
  }

  plat::audio::Mixer& mixer_;
  const plat::ClockSource& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool resting_ = false, stop_ = false;
  std::thread thread_;
};

TEST_F(EngineTest, AStreamAtRestWakesForEverySoundPlacedOnIt) {
  RestingOutput output(engine_.mixer(), system_);

  // Half the plays come once the stream rests; the others at any moment,
  // among them the one between its last render and its going to rest.
  constexpr int kRounds = 150;
  Heard heard;
  int plays = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(waitUntil([&] { return output.resting(); })) << "round " << round << ": the stream never rested";
    engine_.play(click_, system_.now(), 0.5f, 0.5f);
    ++plays;
    for (int n = 0; n < round % 4; ++n) {
      std::this_thread::sleep_for(std::chrono::microseconds(37 * (round % 7) + 20 * n));
      engine_.play(click_, system_.now(), 0.5f, 0.5f);
      ++plays;
    }
    // This output renders far faster than real time, so a play may find
    // its frame long rendered and be dropped: what counts is that the
    // mixer took it, not that it waited in the queue for the next wake.
    const bool started = waitUntil([&] {
      heard.take(engine_.mixer());
      return heard.started + heard.dropped == plays;
    });
    ASSERT_TRUE(started) << "round " << round << ": " << plays - heard.started - heard.dropped
                         << " plays placed while the stream rested never reached the mixer";
  }
}

// The pulse output itself, against the test command's sound server: the
// loop places sounds while libpulse's thread renders them, the watcher's
// thread changes the buffer, and the stream rests (after a short quiet, not
// the program's minute) and is woken by the next sound, again and again.
Heard EngineTest::playRoundsEachToRest(plat::audio::Output& output, const plat::ClockSource& clock) {
  Heard heard;
  int plays = 0;
  for (int round = 0; round < 4; ++round) {
    for (int n = 0; n < 10; ++n, ++plays) {
      engine_.play(click_, clock.now(), 0.5f, 0.5f);
      std::this_thread::sleep_for(7ms);
    }
    const bool started = waitUntil([&] {
      heard.take(engine_.mixer());
      return heard.started == plays;
    });
    EXPECT_TRUE(started) << "round " << round << ": " << plays - heard.started << " plays never started";
    EXPECT_TRUE(waitUntil([&] { return output.state() == plat::audio::StreamState::Resting || output.lost(); }))
        << "round " << round;
    EXPECT_FALSE(output.lost()) << output.lostReason();
    if (!started || output.lost()) break;
  }
  return heard;
}

TEST_F(EngineTest, ThePulseOutputPlaysRestsAndWakesForTheLoopsSounds) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "no test sound server: tools/test.sh starts one";
  auto output = startPulse();
  if (!output) return;
  plat::audio::AudioClock clock(engine_.mixer().streamClock(), system_);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    for (int n = 0; !done; ++n) {
      output->setBufferMs(n % 2 ? 25 : 15);
      engine_.setLead(output->placementLead());
      std::this_thread::sleep_for(20ms);
    }
  });
  const Heard heard = playRoundsEachToRest(*output, clock);
  done = true;
  watcher.join();
  EXPECT_TRUE(heard.inOrder) << "a play started before its frame";
}

// A try of PipeWire beside the pulse output in use that finds no server
// leaves the pulse output as it was: its stream, at rest, still wakes for
// the next sound.
TEST_F(EngineTest, AFailedTryOfPipeWireLeavesThePulseOutputWakingForSounds) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "no test sound server: tools/test.sh starts one";
  ScratchFolder nowhere;
  setenv("PIPEWIRE_RUNTIME_DIR", nowhere.path().c_str(), 1);
  unsetenv("PIPEWIRE_REMOTE");
  auto output = startPulse();
  if (!output) return;
  plat::audio::AudioClock clock(engine_.mixer().streamClock(), system_);
  ASSERT_TRUE(waitUntil([&] { return output->state() == plat::audio::StreamState::Resting || output->lost(); }));
  ASSERT_FALSE(output->lost()) << output->lostReason();
  std::string why;
  ASSERT_EQ(plat::audio::openPipeWire(engine_.mixer(), system_, why), nullptr) << "a PipeWire server answered";
  engine_.play(click_, clock.now(), 0.5f, 0.5f);
  Heard heard;
  EXPECT_TRUE(waitUntil([&] {
    heard.take(engine_.mixer());
    return heard.started == 1;
  })) << "the sound placed on the resting stream never started";
  EXPECT_FALSE(output->lost()) << output->lostReason();
}

// The PipeWire output against the test command's PipeWire server: its
// data thread renders the mixer while the loop places sounds, the stream
// rests after a short quiet, and is connected anew and placed for every
// sound after a rest, none left unplayed.
TEST_F(EngineTest, ThePipeWireOutputPlaysRestsAndWakesForTheLoopsSounds) {
  const char* runtime = getenv("QV_PIPEWIRE_RUNTIME_DIR");
  if (!runtime) GTEST_SKIP() << "no test PipeWire server: tools/test.sh starts one";
  setenv("PIPEWIRE_RUNTIME_DIR", runtime, 1);
  std::string why;
  auto output = plat::audio::openPipeWire(engine_.mixer(), system_, why, 300 * plat::kNanosPerMs);
  ASSERT_TRUE(output) << why;
  output->start();
  engine_.readLeadFrom(output.get());
  plat::audio::AudioClock clock(engine_.mixer().streamClock(), system_);
  const Heard heard = playRoundsEachToRest(*output, clock);
  engine_.readLeadFrom(nullptr);
  EXPECT_TRUE(heard.inOrder) << "a play started before its frame";
  EXPECT_EQ(engine_.mixer().latePlays(), 0);
}

// What pactl prints for `args`, its last line break dropped.
std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* p = popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// This process's stream at the server, and the name of the sink it plays
// on: empty where it has none.
struct ServerStream {
  std::string index, sink;
};
ServerStream ourStream() {
  const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  std::istringstream inputs(pactl("list sink-inputs"));
  ServerStream found, current;
  for (std::string line; std::getline(inputs, line);) {
    if (line.rfind("Sink Input #", 0) == 0) current = {line.substr(12), ""};
    else if (line.rfind("\tSink: ", 0) == 0) current.sink = line.substr(7);
    else if (line.find(pid) != std::string::npos) found = current;
  }
  if (found.index.empty()) return {};
  std::istringstream sinks(pactl("list short sinks"));
  std::string index, name, rest;
  while (sinks >> index >> name && std::getline(sinks, rest))
    if (index == found.sink) return {found.index, name};
  return {found.index, ""};
}

// A second output at the test command's sound server, gone with the test.
class SecondSink {
 public:
  SecondSink() : name_("qvroute" + std::to_string(getpid())) {
    module_ = pactl("load-module module-null-sink sink_name=" + name_);
  }
  ~SecondSink() {
    if (!module_.empty()) pactl("unload-module " + module_);
  }
  const std::string& name() const { return name_; }
  bool loaded() const { return !module_.empty(); }

 private:
  std::string name_, module_;
};

// A stream moved to another output plays there while it lasts; the next
// one, after a rest, goes where the server sends a new stream (this server
// remembers no stream's output: its default one), not to the sink the move
// named. Every other program's new stream goes there too, and one whose
// output the server restores or switches it follows with them.
TEST_F(EngineTest, ThePulseOutputsNextStreamGoesWhereTheServerSendsIt) {
  if (!getenv("PULSE_SERVER")) GTEST_SKIP() << "no test sound server: tools/test.sh starts one";
  SecondSink second;
  ASSERT_TRUE(second.loaded());
  const std::string home = pactl("get-default-sink");
  ASSERT_NE(home, second.name()) << "the server made the new sink its default";
  std::string why;
  // Rests long enough after a sound for the move to be made and followed.
  auto output = plat::audio::openPulse(engine_.mixer(), system_, why, 3000 * plat::kNanosPerMs);
  ASSERT_TRUE(output) << why;
  output->start();
  engine_.setLead(output->placementLead());
  plat::audio::AudioClock clock(engine_.mixer().streamClock(), system_);
  Heard heard;
  auto playAndHear = [&] {
    const int before = heard.started;
    engine_.play(click_, clock.now(), 0.5f, 0.5f);
    return waitUntil([&] {
      heard.take(engine_.mixer());
      return heard.started > before;
    });
  };

  ASSERT_TRUE(playAndHear());
  ASSERT_TRUE(waitUntil([] { return !ourStream().index.empty(); }));
  pactl("move-sink-input " + ourStream().index + " " + second.name());
  ASSERT_TRUE(waitUntil([&] { return ourStream().sink == second.name(); })) << "the server did not move the stream";
  int moves = 0;
  ASSERT_TRUE(waitUntil([&] {
    plat::audio::OutputEvent e;
    while (output->events()->take(e)) moves += e.kind == plat::audio::OutputEvent::Kind::Moved;
    return moves == 1;
  })) << "the move was not followed";
  ASSERT_TRUE(waitUntil([&] { return output->state() == plat::audio::StreamState::Resting || output->lost(); }));
  ASSERT_FALSE(output->lost()) << output->lostReason();
  ASSERT_TRUE(ourStream().index.empty()) << "a resting output holds no stream";

  ASSERT_TRUE(playAndHear());
  ASSERT_TRUE(waitUntil([] { return !ourStream().sink.empty(); }));
  EXPECT_EQ(ourStream().sink, home) << "the new stream went to the sink the last move named";
  EXPECT_FALSE(output->lost()) << output->lostReason();
}

// What the program says on standard error while the object lives, read
// as it comes: the output watcher says its lines on a thread of its own.
class SaidLines {
 public:
  SaidLines() {
    std::fflush(stderr);
    if (pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    saved_ = dup(2);
    dup2(pipe_[1], 2);
  }
  ~SaidLines() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // The lines said until one holds `until` or `within` has gone by.
  std::vector<std::string> until(const std::string& until, std::chrono::milliseconds within) {
    const auto giveUp = std::chrono::steady_clock::now() + within;
    for (;;) {
      for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        lines_.push_back(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        if (!until.empty() && lines_.back().find(until) != std::string::npos) return lines_;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0) return lines_;
      pollfd ready{pipe_[0], POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(pipe_[0], chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

// An output whose stream is the test's: what befalls it, and when it is
// lost, the test hands in. It leaves the mixer as a real output does as it
// goes, so a mixer freed under it shows (under AddressSanitizer); `gone`,
// where given, tells when it went.
class ScriptedOutput : public plat::audio::Output {
 public:
  explicit ScriptedOutput(plat::audio::Mixer& mixer, std::string name = "scripted output")
      : mixer_(mixer), name_(std::move(name)) {}
  ~ScriptedOutput() override {
    mixer_.setWaker({});
    if (gone_) *gone_ = true;
  }
  double sampleRate() const override { return mixer_.sampleRate(); }
  double streamLatencyMs() const override { return 22; }
  std::string description() const override { return name_; }
  Nanos placementLead() const override { return 37 * plat::kNanosPerMs; }
  plat::audio::StreamState state() const override { return state_; }
  std::string lostReason() const override { return "the script lost it"; }
  plat::audio::OutputEvents* events() override { return &events_; }
  plat::audio::OutputEvents events_;
  std::atomic<plat::audio::StreamState> state_{plat::audio::StreamState::Playing};
  std::shared_ptr<std::atomic<bool>> gone_;

 private:
  plat::audio::Mixer& mixer_;
  std::string name_;
};

using plat::audio::OutputRank;
using Event = plat::audio::OutputEvent;
const std::string kSaid = "qv418: ";

// An opener where PipeWire never answers and a lesser output always does,
// with `script` done to each such output before it is handed over.
plat::audio::OpenReal lesserOnly(std::function<void(ScriptedOutput&)> script = {}) {
  return
      [script](plat::audio::Mixer& mixer, OutputRank rank, std::string& why) -> std::unique_ptr<plat::audio::Output> {
        if (rank == OutputRank::PipeWire) {
          why = "PipeWire: not here";
          return nullptr;
        }
        auto output = std::make_unique<ScriptedOutput>(mixer);
        if (script) script(*output);
        return output;
      };
}

// The start: openAudio returns while the first try hangs, the silent output
// keeping time meanwhile, and the switch goes without waiting for it; what
// the try opens after that is closed, on a mixer still there. The try waits
// at a gate that the test opens once the switch has gone; where the switch
// waits for the try instead, a watchdog opens it after a while, and the
// test fails.
TEST(OutputSwitch, OpensOffTheCallersThreadAndGoesWithoutWaitingForAHangingTry) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, byWatchdog = false;
    void release(bool watchdog) {
      std::lock_guard lock(mutex);
      if (open) return;
      open = true;
      byWatchdog = watchdog;
      changed.notify_all();
    }
    bool openedByWatchdog() {
      std::lock_guard lock(mutex);
      return byWatchdog;
    }
  };
  auto gate = std::make_shared<Gate>();
  std::thread watchdog([gate] {
    std::unique_lock lock(gate->mutex);
    if (gate->changed.wait_for(lock, 10s, [&] { return gate->open; })) return;
    lock.unlock();
    gate->release(true);
  });
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  plat::SteadyClock system;
  {
    plat::audio::AudioSystem audio =
        plat::audio::openAudio(system, [gate, entered, gone](plat::audio::Mixer& mixer, OutputRank, std::string&) {
          *entered = true;
          {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->open; });
          }
          auto output = std::make_unique<ScriptedOutput>(mixer);
          output->gone_ = gone;
          return output;
        });
    EXPECT_FALSE(gate->openedByWatchdog()) << "openAudio waited for the try";
    ASSERT_TRUE(waitUntil([&] { return entered->load(); })) << "no try began";
    EXPECT_EQ(audio.output->description(), "silent output");
    EXPECT_TRUE(waitUntil([&] { return audio.engine->mixer().streamClock().read().frame > 4410; }))
        << "the silent output keeps no time while the try hangs";
  }
  EXPECT_FALSE(gate->openedByWatchdog()) << "the switch waited for the try as it went";
  gate->release(false);
  EXPECT_TRUE(waitUntil([&] { return gone->load(); })) << "what the try opened after the switch went was never closed";
  watchdog.join();
}

// The first line says what the program plays through, with its latency
// (its description) and lead, or that nothing answered and why.
struct StartCase {
  const char* name;
  bool pipeWireAnswers, lesserAnswers;
  std::string said, playing;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
class OutputSwitchStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(OutputSwitchStartTest, TheFirstLineSaysWhatPlays) {
  const StartCase& c = GetParam();
  plat::SteadyClock system;
  SaidLines said;
  plat::audio::AudioSystem audio = plat::audio::openAudio(
      system,
      [&c](plat::audio::Mixer& mixer, OutputRank rank, std::string& why) -> std::unique_ptr<plat::audio::Output> {
        const bool pipeWire = rank == OutputRank::PipeWire;
        if (pipeWire ? c.pipeWireAnswers : c.lesserAnswers)
          return std::make_unique<ScriptedOutput>(mixer, pipeWire ? "scripted PipeWire" : "scripted pulse");
        why = pipeWire ? "PipeWire: not here" : "pulse: not here either";
        return nullptr;
      });
  plat::audio::awaitFirstTry(audio);
  const std::vector<std::string> lines = said.until(c.said, 2000ms);
  ASSERT_FALSE(lines.empty()) << "nothing said";
  EXPECT_EQ(lines.front(), kSaid + c.said);
  EXPECT_EQ(audio.output->description(), c.playing);
}

INSTANTIATE_TEST_SUITE_P(
    Start, OutputSwitchStartTest,
    ::testing::Values(StartCase{"PipeWireAnswers", true, true,
                                "playing through scripted PipeWire; steps placed 37 ms ahead", "scripted PipeWire"},
                      StartCase{"OnlyALesserOutputAnswers", false, true,
                                "playing through scripted pulse; steps placed 37 ms ahead", "scripted pulse"},
                      StartCase{"NoneAnswers", false, false,
                                "no sound device (PipeWire: not here; pulse: not here either); playing silently",
                                "silent output"}),
    [](const auto& info) { return std::string(info.param.name); });

// When each try of a switch began.
class TryTimes {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    times_.push_back(std::chrono::steady_clock::now());
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return times_.size();
  }
  std::chrono::steady_clock::time_point at(std::size_t n) {
    std::lock_guard lock(mutex_);
    return times_.at(n);
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// Where `from` to `to` is `wait` and no rung more: the switch tries no
// sooner, and one rung later means it waited twice as long.
::testing::AssertionResult waited(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to,
                                  std::chrono::seconds wait) {
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
  if (took >= wait - 20ms && took < 2 * wait) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << took.count() << " ms, not " << wait.count() << " s";
}

// The tries back off while they bring nothing to keep: 2 s after each of
// the first four, then 4, then 8. One switch's tries find nothing; the
// other's find an output that is lost as soon as it is taken up, which
// counts the same, until one plays for a while (here 3 s), after whose
// loss the next try comes at 2 s again. Both switches run at once.
TEST(OutputSwitch, TriesBackOffWhileTheyBringNothingToKeepAndNotAfterSoundPlayed) {
  plat::SteadyClock system;
  TryTimes failing, flapping;
  std::atomic<ScriptedOutput*> steady{nullptr};
  std::chrono::steady_clock::time_point steadyLost;
  {
    plat::audio::AudioSystem nothing = plat::audio::openAudio(
        system, [&failing](plat::audio::Mixer&, OutputRank rank, std::string&) -> std::unique_ptr<plat::audio::Output> {
          if (rank == OutputRank::PipeWire) failing.note();
          return nullptr;
        });
    // Its sixth try finds an output that stays.
    plat::audio::AudioSystem lost =
        plat::audio::openAudio(system, lesserOnly([&flapping, &steady](ScriptedOutput& output) {
                                 flapping.note();
                                 if (flapping.count() == 6) steady = &output;
                                 else output.state_ = plat::audio::StreamState::Lost;
                               }),
                               3000 * plat::kNanosPerMs);
    ASSERT_TRUE(waitUntil([&] { return steady.load() != nullptr; }));
    std::this_thread::sleep_for(3500ms);
    steadyLost = std::chrono::steady_clock::now();
    steady.load()->state_ = plat::audio::StreamState::Lost;
    ASSERT_TRUE(waitUntil([&] { return flapping.count() >= 7 && failing.count() >= 7; }));
  }
  const std::vector<std::chrono::seconds> failingWaits = {2s, 2s, 2s, 2s, 4s, 8s};
  for (std::size_t n = 0; n < failingWaits.size(); ++n)
    EXPECT_TRUE(waited(failing.at(n), failing.at(n + 1), failingWaits[n])) << "after failed try " << n + 1;
  const std::vector<std::chrono::seconds> flappingWaits = {2s, 2s, 2s, 2s, 4s};
  for (std::size_t n = 0; n < flappingWaits.size(); ++n)
    EXPECT_TRUE(waited(flapping.at(n), flapping.at(n + 1), flappingWaits[n])) << "after lost output " << n + 1;
  EXPECT_TRUE(waited(steadyLost, flapping.at(6), 2s)) << "after an output that played";
}

// While a lesser output than PipeWire plays, PipeWire is tried again, and
// takes over once it answers, in one line; what the lesser output told
// just before is said first, and PipeWire is not tried again.
TEST(OutputSwitch, PipeWireTakesOverFromALesserOutputOnceItAnswers) {
  plat::SteadyClock system;
  std::atomic<int> pipeWireTries{0};
  std::atomic<ScriptedOutput*> lesser{nullptr};
  SaidLines said;
  plat::audio::AudioSystem audio = plat::audio::openAudio(
      system,
      [&](plat::audio::Mixer& mixer, OutputRank rank, std::string& why) -> std::unique_ptr<plat::audio::Output> {
        if (rank == OutputRank::Lesser) {
          auto output = std::make_unique<ScriptedOutput>(mixer, "scripted pulse");
          lesser = output.get();
          return output;
        }
        // At start, and at the first try beside the lesser output, PipeWire
        // does not answer; at the second it does.
        if (++pipeWireTries < 3) {
          why = "PipeWire: not yet";
          return nullptr;
        }
        lesser.load()->events_.push({.kind = Event::Kind::Shifted, .ms = 3.5});
        return std::make_unique<ScriptedOutput>(mixer, "scripted PipeWire");
      });
  const std::vector<std::string> lines = said.until("sound moved", 10000ms);
  const std::vector<std::string> expected = {
      kSaid + "playing through scripted pulse; steps placed 37 ms ahead",
      kSaid +
          "the sound server now plays this program's stream 3.5 ms later (1 time so far); the beat keeps real time "
          "across it",
      kSaid + "sound moved to scripted PipeWire (from scripted pulse); steps placed 37 ms ahead"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(audio.output->description(), "scripted PipeWire");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(pipeWireTries, 3) << "tries of PipeWire: one at start, one in vain beside the lesser output, one that "
                                 "answered, and none while it plays";
}

// What the stream told just before it was lost is said before the loss;
// events that found the queue full are said as a count.
struct LastWordsCase {
  const char* name;
  std::function<void(ScriptedOutput&)> script;
  std::function<std::vector<std::string>(ScriptedOutput&)> said;
};
void PrintTo(const LastWordsCase& c, std::ostream* os) { *os << c.name; }
class OutputSwitchEventTest : public ::testing::TestWithParam<LastWordsCase> {};

TEST_P(OutputSwitchEventTest, NoEventGoesUnsaid) {
  const LastWordsCase& c = GetParam();
  plat::SteadyClock system;
  std::atomic<ScriptedOutput*> first{nullptr};
  SaidLines said;
  plat::audio::AudioSystem audio = plat::audio::openAudio(system, lesserOnly([&](ScriptedOutput& output) {
                                                            if (first) return;
                                                            c.script(output);
                                                            first = &output;
                                                          }));
  ASSERT_TRUE(waitUntil([&] { return first.load() != nullptr; }));
  std::vector<std::string> expected = {kSaid + "playing through scripted output; steps placed 37 ms ahead"};
  for (const std::string& line : c.said(*first)) expected.push_back(kSaid + line);
  EXPECT_EQ(said.until(expected.back().substr(kSaid.size()), 3000ms), expected);
}

INSTANTIATE_TEST_SUITE_P(
    LastWords, OutputSwitchEventTest,
    ::testing::Values(
        LastWordsCase{"AMoveJustBeforeALoss",
                      [](ScriptedOutput& output) {
                        output.events_.push({.kind = Event::Kind::Moved, .ms = 12.5});
                        output.state_ = plat::audio::StreamState::Lost;
                      },
                      [](ScriptedOutput&) {
                        return std::vector<std::string>{
                            "the sound server moved this program's stream to another output, where it is heard 12.5 ms "
                            "later; the beat keeps real time across it",
                            "sound lost (the script lost it); playing silently"};
                      }},
        LastWordsCase{"MoreThanTheQueueHolds",
                      [](ScriptedOutput& output) {
                        for (int n = 0; n < 1000; ++n) output.events_.push({.kind = Event::Kind::Underrun, .ms = 1});
                      },
                      [](ScriptedOutput& output) {
                        const int dropped = output.events_.dropped();
                        EXPECT_GT(dropped, 0) << "the queue held every event";
                        return std::vector<std::string>{std::to_string(dropped) +
                                                        " events of this program's stream came faster than they were "
                                                        "read: they went unsaid and uncounted"};
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// An output whose thread renders the mixer as a device takes its frames,
// until the test holds it (a server stopped, or the thread not run), and
// again after.
class HeldOutput : public ScriptedOutput {
 public:
  explicit HeldOutput(plat::audio::Mixer& mixer) : ScriptedOutput(mixer), mixer_(mixer) {}
  ~HeldOutput() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void start() override {
    thread_ = std::thread([this] {
      std::vector<float> buffer(2 * 256);
      while (!stop_) {
        if (!held) mixer_.render(buffer.data(), 256);
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  void noticeHold() override { ++noticed; }
  // Long enough that a busy machine, late to run this thread, holds
  // nothing.
  Nanos placementLead() const override { return 100 * plat::kNanosPerMs; }
  std::atomic<bool> held{false};
  std::atomic<int> noticed{0};

 private:
  plat::audio::Mixer& mixer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A stream held for longer than its lead is said while the hold lasts, the
// output told (to place the stream again before it sends what was placed
// meanwhile), and said again, with how long it lasted, when it plays; a
// stream that takes its frames, or is held for less than its lead, says
// nothing.
TEST(OutputSwitch, AHeldStreamIsSaidWhileTheHoldLastsAndWhenItPlaysAgain) {
  plat::SteadyClock system;
  std::atomic<HeldOutput*> output{nullptr};
  SaidLines said;
  plat::audio::AudioSystem audio = plat::audio::openAudio(
      system,
      [&output](plat::audio::Mixer& mixer, OutputRank rank, std::string& why) -> std::unique_ptr<plat::audio::Output> {
        if (rank == OutputRank::PipeWire) {
          why = "PipeWire: not here";
          return nullptr;
        }
        auto made = std::make_unique<HeldOutput>(mixer);
        output = made.get();
        return made;
      });
  ASSERT_EQ(said.until("playing through scripted output", 5000ms).size(), 1u);
  std::this_thread::sleep_for(300ms);
  output.load()->held = true;
  std::this_thread::sleep_for(20ms);  // far shorter than the lead: no hold
  output.load()->held = false;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(output.load()->noticed, 0);
  output.load()->held = true;
  const std::vector<std::string> whileHeld = said.until("sound held", 500ms);
  ASSERT_EQ(whileHeld.size(), 2u) << "said while it lasts";
  // Its figure is how long nothing was taken when the watcher looked.
  const std::string heldSaid = kSaid + "sound held: this program's stream has taken nothing for ";
  ASSERT_EQ(whileHeld[1].rfind(heldSaid, 0), 0u) << whileHeld[1];
  EXPECT_EQ(whileHeld[1].substr(whileHeld[1].find(" ms;")), " ms; steps due while it lasts are dropped");
  EXPECT_EQ(output.load()->noticed, 1);
  std::this_thread::sleep_for(500ms);
  output.load()->held = false;
  const std::vector<std::string> after = said.until("sound is back", 1000ms);
  ASSERT_EQ(after.size(), 3u);
  const std::string backSaid = kSaid + "sound is back after a hold of ";
  ASSERT_EQ(after[2].rfind(backSaid, 0), 0u) << after[2];
  EXPECT_EQ(after[2].substr(after[2].find(" ms;")), " ms; the beat keeps real time across it");
  EXPECT_GE(std::stoi(after[2].substr(backSaid.size())), 500) << "how long it lasted";
  EXPECT_EQ(output.load()->noticed, 1) << "once a hold";
  EXPECT_EQ(said.until("", 500ms).size(), 3u) << "nothing more";
}

// What befalls an output's stream, told to the output watcher, and the
// line it says of it on standard error, word for word: a drop-out of any
// kind is said (the stream's own only where every drop-out is asked for),
// and a move or a shift with its figure and which way.
struct LineCase {
  const char* name;
  bool sayEverything;
  std::vector<plat::audio::OutputEvent> events;  // at once
  std::vector<std::string> said;                 // the lines said of them, in order
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
class OutputLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(OutputLineTest, TheWatcherSaysWhatBefellTheStream) {
  const LineCase& c = GetParam();
  if (c.sayEverything) setenv("QV418_SAY_DROPOUTS", "1", 1);
  else unsetenv("QV418_SAY_DROPOUTS");
  plat::SteadyClock system;
  std::atomic<ScriptedOutput*> scripted{nullptr};
  SaidLines said;
  {
    plat::audio::AudioSystem audio =
        plat::audio::openAudio(system, lesserOnly([&scripted](ScriptedOutput& output) { scripted = &output; }));
    const std::string start = "playing through scripted output";
    ASSERT_EQ(said.until(start, 5000ms).size(), 1u) << "no line but the start before the event";
    for (const plat::audio::OutputEvent& e : c.events) scripted.load()->events_.push(e);
    // The first said of a kind comes at the watcher's next look, a
    // quarter of a second on; two seconds are plenty.
    const std::vector<std::string> lines = said.until(c.said.empty() ? std::string() : c.said.back(), 2000ms);
    // Each line said of them, and nothing else, after the start line.
    std::vector<std::string> expected;
    for (const std::string& line : c.said) expected.push_back(kSaid + line);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
  }
  unsetenv("QV418_SAY_DROPOUTS");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OutputLineTest,
    ::testing::Values(
        LineCase{"AHoleInTheGraph",
                 false,
                 {Event{.kind = Event::Kind::GraphHole, .ms = 21.33, .frames = 1024}},
                 {"this program's sound dropped out of the sound server's graph 1 time (the last for 21.3 ms, 1024 "
                  "frames of its cycles); the beat keeps real time across it"}},
        LineCase{"TheServersOwnDropOut",
                 false,
                 {Event{.kind = Event::Kind::ServerDropout, .ms = 42.7}},
                 {"the sound server itself dropped out 1 time while this program's sound was ready for it (the last "
                  "for 42.7 ms); the beat keeps real time across it"}},
        LineCase{"TheStreamRanDryWhereEveryDropOutIsAskedFor",
                 true,
                 {Event{.kind = Event::Kind::Underrun, .ms = 5}},
                 {"sound ran dry (1 time so far)"}},
        LineCase{"TheStreamRanDryOnce", false, {Event{.kind = Event::Kind::Underrun, .ms = 5}}, {}},
        LineCase{"AMoveHeardSooner",
                 false,
                 {Event{.kind = Event::Kind::Moved, .ms = -5.44}},
                 {"the sound server moved this program's stream to another output, where it is heard 5.4 ms sooner; "
                  "the beat keeps real time across it"}},
        LineCase{"AShiftSooner",
                 false,
                 {Event{.kind = Event::Kind::Shifted, .ms = -4.2}},
                 {"the sound server now plays this program's stream 4.2 ms sooner (1 time so far); the beat keeps "
                  "real time across it"}},
        LineCase{"ALongerCycle",
                 false,
                 {Event{.kind = Event::Kind::LeadChanged, .leadMs = 58.4, .frames = 2048}},
                 {"the sound server's graph now runs a cycle of 2048 frames: lead now 58 ms"}},
        // Several at one look: holes counted into one line, each change of
        // the lead said with its own, each shift with its count.
        LineCase{"ThreeHolesAtOnce",
                 false,
                 {Event{.kind = Event::Kind::GraphHole, .ms = 21.33, .frames = 1024},
                  Event{.kind = Event::Kind::GraphHole, .ms = 10.67, .frames = 512},
                  Event{.kind = Event::Kind::GraphHole, .ms = 5.33, .frames = 256}},
                 {"this program's sound dropped out of the sound server's graph 3 times (the last for 5.3 ms, 256 "
                  "frames of its cycles); the beat keeps real time across it"}},
        LineCase{"TwoLongerCyclesAtOnce",
                 false,
                 {Event{.kind = Event::Kind::LeadChanged, .leadMs = 59.9, .frames = 2048},
                  Event{.kind = Event::Kind::LeadChanged, .leadMs = 81.2, .frames = 2048}},
                 {"the sound server's graph now runs a cycle of 2048 frames: lead now 60 ms",
                  "the sound server's graph now runs a cycle of 2048 frames: lead now 81 ms"}},
        LineCase{"TwoShiftsAtOnce",
                 false,
                 {Event{.kind = Event::Kind::Shifted, .ms = -4.2}, Event{.kind = Event::Kind::Shifted, .ms = 3.1}},
                 {"the sound server now plays this program's stream 4.2 ms sooner (1 time so far); the beat keeps "
                  "real time across it",
                  "the sound server now plays this program's stream 3.1 ms later (2 times so far); the beat keeps "
                  "real time across it"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop hands each store to the sync thread, which writes and renames
// the file and posts the report back to the loop; the loop takes reports
// while later stores are still queued.
TEST(Threads, StoresGoOnWhileTheSyncThreadDrainsThemAndReportsBack) {
  ScratchFolder scratch;
  plat::VirtualLoop loop;
  plat::audio::MixerEngine engine(kRate);
  plat::Platform platform({.loop = &loop, .audio = &engine, .errorSink = [](std::string_view) {}});
  constexpr int kStores = 120, kFiles = 5;
  auto fileName = [](int n) { return "file" + std::to_string(n % kFiles); };
  auto ownNames = [](std::string_view name) { return name.starts_with("file"); };
  std::vector<int> stored;
  for (int n = 0; n < kStores; ++n) {
    auto out = plat::TextOutputStream::create(plat::FolderItem(scratch.path() / fileName(n)), ownNames);
    ASSERT_NE(out, nullptr) << n;
    out->writeLine("store " + std::to_string(n));
    out->commit([&stored, n](bool ok) {
      if (ok) stored.push_back(n);
    });
    loop.turn();  // the reports of the stores done so far
  }
  plat::TextOutputStream::awaitSyncs();
  loop.turn();
  ASSERT_EQ(stored.size(), std::size_t(kStores)) << "every store reported as stored";
  for (int n = 0; n < kStores; ++n) EXPECT_EQ(stored[std::size_t(n)], n) << "reports in the order of the stores";
  for (int f = 0; f < kFiles; ++f) {
    std::ifstream in(scratch.path() / fileName(f));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "store " + std::to_string(kStores - kFiles + f)) << fileName(f);
  }
}

// ---- windows and controls belong to the event loop ----

class Panel : public plat::Window {
 public:
  explicit Panel(plat::Platform& p) : plat::Window(p, "Panel") {}

 protected:
  void CreateControls() override { addControl("level", newControl<plat::Slider>()); }
};

TEST(Threads, AControlChangedOffTheEventLoopStopsABuildWithAsserts) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  plat::VirtualLoop loop;
  plat::audio::MixerEngine engine(kRate);
  plat::Platform platform({.loop = &loop, .audio = &engine, .errorSink = [](std::string_view) {}});
  Panel& panel = plat::implicitInstance<Panel>("Panel");
  auto& level = panel.control<plat::Slider>("level");
  level.setValue(3);  // on the loop's own thread: fine
  EXPECT_DEATH(std::thread([&] { level.setValue(4); }).join(), "off the event loop");
  EXPECT_DEATH(std::thread([&] { panel.close(); }).join(), "off the event loop");
#endif
}

}  // namespace

// The PipeWire output's machine on its three threads at once: the graph's
// data thread calling the stream at each cycle, the loop thread looking and
// taking the wakes, and the event loop placing sounds and waking the output,
// with a ready time short enough that the stream rests and wakes again many
// times a second. Whatever their order, a stream is never connected while
// the last one is still there (the first would stay linked, and the graph
// could never suspend), and ThreadSanitizer finds nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/audio/engine.h"
#include "platform/audio/pipewire/graph_machine.h"
#include "platform/core/steady_clock.h"

namespace {

using plat::Nanos;
using plat::audio::Cycle;
using plat::audio::GraphFact;
using plat::audio::GraphMachine;
using plat::audio::StreamState;

constexpr int kGraphRate = 48000;
constexpr int kQuantum = 256;

// A graph whose stream, once given up, is called no more: as PipeWire's
// stream destroy waits for the data thread to leave the stream's node.
class ThreadedGraph : public plat::audio::GraphServer {
 public:
  bool connect() override {
    std::lock_guard lock(nodeMutex_);
    if (connected_) connectsWhileConnected.fetch_add(1);
    connected_ = true;
    connects.fetch_add(1);
    return true;
  }
  void disconnect() override {
    std::lock_guard lock(nodeMutex_);
    connected_ = false;
  }
  void sync() override { answerDue.store(true); }

  // The data thread: one cycle, if a stream is there.
  void cycle(GraphMachine& machine, const plat::ClockSource& clock) {
    std::lock_guard lock(nodeMutex_);
    if (!connected_) return;
    Cycle c;
    c.atNs = clock.now();
    c.ticks = ticks_ += kQuantum;
    c.graphRate = kGraphRate;
    c.frames = 235;
    c.driverId = 7;
    buffer_.assign(2 * static_cast<std::size_t>(c.frames), 0.0f);
    machine.process(c, buffer_.data());
  }

  std::atomic<int> connects{0}, connectsWhileConnected{0};
  std::atomic<bool> answerDue{false};

 private:
  std::mutex nodeMutex_;
  bool connected_ = true;  // the output connects the first stream itself
  std::uint64_t ticks_ = 0;
  std::vector<float> buffer_;
};

TEST(GraphMachineThreads, ARestAndAWakeNeverLeaveTwoStreams) {
  plat::SteadyClock clock;
  // Sounds placed a millisecond ahead, so that the quiet after each is
  // soon long enough to rest.
  plat::audio::MixerEngine engine(44100, plat::kNanosPerMs);
  ThreadedGraph graph;
  // The loop thread's lock, which the wake takes too.
  std::mutex loopMutex;
  GraphMachine machine(engine.mixer(), graph, clock, plat::kNanosPerMs / 10);
  const auto take = [&](GraphFact::Kind kind) {
    std::lock_guard lock(loopMutex);
    machine.take({kind});
  };
  engine.mixer().setWaker([&] { take(GraphFact::Kind::Wake); });
  take(GraphFact::Kind::Streaming);
  take(GraphFact::Kind::Start);

  std::atomic<bool> stop{false};
  std::atomic<int> rests{0};
  // The graph's cycles and the loop's looks as fast as they come, so that
  // the rest's hand-over is under way most of the time.
  std::thread data([&] {
    while (!stop.load()) {
      graph.cycle(machine, clock);
      std::this_thread::yield();
    }
  });
  std::thread loop([&] {
    StreamState was = machine.state();
    while (!stop.load()) {
      if (graph.answerDue.exchange(false)) take(GraphFact::Kind::Answer);
      take(GraphFact::Kind::Tick);
      const StreamState now = machine.state();
      if (now == StreamState::Resting && was != StreamState::Resting) rests.fetch_add(1);
      was = now;
      std::this_thread::yield();
    }
  });
  // The event loop: wakes every few tens of microseconds, a sound now and
  // then, so that the wakes land anywhere in the rest's hand-over; for 3 s,
  // and on until the stream has rested many times (under ThreadSanitizer the
  // threads run some ten times slower).
  std::mt19937 random(418);
  std::uniform_int_distribution<int> soundEvery(1, 500), gapUs(0, 100);
  const auto start = std::chrono::steady_clock::now();
  int sounds = 0;
  for (auto now = start;
       now < start + std::chrono::seconds(3) || (rests.load() < 50 && now < start + std::chrono::seconds(20));
       now = std::chrono::steady_clock::now()) {
    engine.wake();
    if (soundEvery(random) == 1) {
      engine.play(0, clock.now(), 0.5f, 0.5f);
      engine.wake();
      ++sounds;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
  }
  stop.store(true);
  data.join();
  loop.join();
  engine.mixer().setWaker({});

  EXPECT_EQ(graph.connectsWhileConnected.load(), 0) << "of " << graph.connects.load() << " connects";
  EXPECT_GE(rests.load(), 10) << "the race was run: rests in " << sounds << " sounds";
  EXPECT_FALSE(machine.gone());
}

}  // namespace

// The audio thread never allocates: the device's callback, converting the
// mixer to the device's rate, and the PipeWire graph's cycles, with what
// they find and tell (holes, moves, shifted sounds), are counted for calls
// to the C heap (which operator new uses too). libsoxr grows its buffers while it starts, so
// this holds only because the feed starts it on the opening thread. Built
// without the sanitizers, whose own allocator this would bypass.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/device_feed.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/audio/pipewire/graph_machine.h"
#include "virtual_system.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
thread_local bool counting = false;
thread_local int allocations = 0;
void note() {
  if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
  note();
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  note();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  note();
  *p = __libc_memalign(alignment, n);
  return *p != nullptr ? 0 : 12;  // ENOMEM
}
}

namespace {

using plat::Nanos;
using plat::audio::Command;
using plat::audio::DeviceFeed;
using plat::audio::kStoreRate;
using plat::audio::Mixer;
using testing_support::VirtualSystem;

class DeviceFeedAllocations : public ::testing::TestWithParam<double> {};

TEST_P(DeviceFeedAllocations, TheCallbackAllocatesNothingWhileSoundsPlay) {
  const double rate = GetParam();
  constexpr int kFrames = 256;
  VirtualSystem system;
  Mixer mixer(kStoreRate);
  std::vector<float> sound(4410, 0.25f);
  mixer.send(Command{Command::Kind::AddSound, 0, 0, 0, 0, {sound.data(), static_cast<std::int64_t>(sound.size())}});
  DeviceFeed feed(mixer, system, rate, kFrames);
  feed.start();
  std::vector<float> out(2 * kFrames);
  int duringCallbacks = 0;
  // On a thread of its own, as the device's callbacks come.
  std::thread device([&] {
    for (int i = 0; i < static_cast<int>(10 * rate / kFrames); ++i) {
      system.t = static_cast<Nanos>(i * kFrames * 1e9 / rate);
      allocations = 0;
      counting = true;
      feed.render(out.data(), kFrames);
      counting = false;
      duringCallbacks += allocations;
      if (i % 20 == 0) mixer.send(Command{Command::Kind::Play, 0, mixer.renderedFrames() + 2000, 0.5f, 0.5f, {}});
    }
  });
  device.join();
  EXPECT_EQ(duringCallbacks, 0);
}

// A graph that takes nothing of what it is asked: only the cycles count.
struct SilentGraph : plat::audio::GraphServer {
  bool connect() override { return true; }
  void disconnect() override {}
  void sync() override {}
};

TEST(GraphAllocations, TheGraphsCyclesAllocateNothingWhateverTheyFind) {
  VirtualSystem system;
  Mixer mixer(kStoreRate);
  std::vector<float> sound(4410, 0.25f);
  mixer.send(Command{Command::Kind::AddSound, 0, 0, 0, 0, {sound.data(), static_cast<std::int64_t>(sound.size())}});
  SilentGraph graph;
  plat::audio::GraphMachine machine(mixer, graph, system);
  machine.take({plat::audio::GraphFact::Kind::Streaming});
  machine.take({plat::audio::GraphFact::Kind::Start});
  std::vector<float> out(2 * 2048);
  int duringCycles = 0;
  std::thread data([&] {
    plat::audio::Cycle c;
    for (int i = 0; i < 2000; ++i) {
      // A hole now and then, a move, and the graph's delay changed.
      c.ticks += i % 97 == 50 ? 2048 : i == 700 ? 0 : 1024;
      c.atNs = static_cast<Nanos>(static_cast<double>(c.ticks) * 1e9 / 48000) + (i > 700 ? 3'000'000 : 0);
      c.delayFrames = i > 1500 ? 480 : 0;
      c.frames = 941;
      system.t = c.atNs;
      allocations = 0;
      counting = true;
      machine.process(c, out.data());
      counting = false;
      duringCycles += allocations;
      if (i % 10 == 0)
        mixer.send(Command{
            Command::Kind::Play, 0, mixer.renderedFrames() + 2000, 0.5f, 0.5f, {}, mixer.streamClock().place(0).epoch});
    }
  });
  data.join();
  EXPECT_EQ(duringCycles, 0);
  plat::audio::OutputEvent e;
  int told = 0;
  while (machine.events().take(e)) ++told;
  EXPECT_GT(told, 10) << "the cycles found what they were meant to";
}

INSTANTIATE_TEST_SUITE_P(Rates, DeviceFeedAllocations, ::testing::Values(44100.0, 48000.0, 96000.0, 22050.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

}  // namespace

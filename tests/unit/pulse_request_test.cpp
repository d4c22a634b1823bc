// What a pulse server makes of the program's request at each buffer it can
// ask for. PipeWire's pulse server (0.3.65, as Debian 12 ships it) is
// modelled by the rule it applies to a stream that adjusts latency: it
// turns the request into the node latency that sets every client's graph
// cycle, and keeps the rest as the stream's target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio/buffer_ladder.h"
#include "platform/audio/pulse/pulse_request.h"

namespace {

using plat::audio::BufferLadder;
using plat::audio::pulseRequest;

constexpr double kGraphRate = 48000;
constexpr std::int64_t kDefaultCycle = 1024;  // frames at kGraphRate

// What pipewire-pulse grants, in frames of the stream's rate.
struct Granted {
  std::int64_t target, request, nodeLatency;
};

// Bytes as libpulse turns ms into them: whole frames, rounded down.
std::int64_t framesOf(double ms, double rate) { return static_cast<std::int64_t>(std::floor(ms * rate / 1000)); }

Granted pipeWirePulse(double targetMs, double requestMs, double rate) {
  std::int64_t target = framesOf(targetMs, rate);
  std::int64_t request = framesOf(requestMs, rate);
  // pulse.min.req, 256/48000, in the stream's frames, rounded up.
  const auto leastRequest = static_cast<std::int64_t>(std::ceil(256 * rate / kGraphRate));
  request = std::max(request, leastRequest);
  target = std::max(target, request + 1);
  std::int64_t latency = target > 2 * request ? (target - 2 * request) / 2 : request;
  // pulse.min.quantum, 256/48000, the least node latency it gives.
  latency = std::max(latency, leastRequest);
  if (target >= latency) target -= latency;
  target = std::max(target, latency + 2 * request);
  return {target, request, latency};
}

// The graph's cycle for a node latency: in the graph's frames, rounded down
// to a power of two.
std::int64_t graphCycle(std::int64_t nodeLatency, double rate) {
  const auto frames = static_cast<std::int64_t>(nodeLatency * kGraphRate / rate);
  std::int64_t cycle = 1;
  while (cycle * 2 <= frames) cycle *= 2;
  return cycle;
}

TEST(PulseRequestTest, OnPipeWireEveryBufferKeepsTheGraphAtItsDefaultCycleAndHoldsNoMoreThanAsked) {
  std::vector<double> buffers(BufferLadder::kRungsMs.begin(), BufferLadder::kRungsMs.end());
  buffers.push_back(30);  // under the least buffer there
  for (double rate : {44100.0, 48000.0}) {
    for (double bufferMs : buffers) {
      SCOPED_TRACE(testing::Message() << bufferMs << " ms at " << rate << " Hz");
      const auto asked = pulseRequest(bufferMs, true);
      const Granted got = pipeWirePulse(asked.targetMs, asked.requestMs, rate);
      EXPECT_EQ(graphCycle(got.nodeLatency, rate), kDefaultCycle);
      // The server holds its target and the node's latency: what was asked,
      // give or take the frames lost to rounding; never less than the
      // buffer, nor more than the least buffer the server can keep.
      const double heldMs = (got.target + got.nodeLatency) * 1000 / rate;
      EXPECT_NEAR(heldMs, asked.targetMs, 0.1);
      EXPECT_GE(asked.targetMs, bufferMs);
      EXPECT_LE(asked.targetMs, std::max(bufferMs, 53.8));
    }
  }
}

// The model against what the server was seen to grant for the request of
// half the buffer that this program made before: at 45 ms it held the
// buffer and a half; at 90 ms (tlength 3969 frames, minreq 1984) its node
// latency was 236/44100, and the graph ran at 256 frames.
TEST(PulseRequestTest, TheModelGrantsWhatPipeWireWasSeenToGrantForHalfTheBufferAtATime) {
  const Granted at45 = pipeWirePulse(45, 22.5, 44100);
  EXPECT_NEAR((at45.target + at45.nodeLatency) * 1000.0 / 44100, 90, 0.1);
  const Granted at90 = pipeWirePulse(90, 45, 44100);
  EXPECT_EQ(at90.nodeLatency, 236);
  EXPECT_EQ(graphCycle(at90.nodeLatency, 44100), 256);
}

}  // namespace

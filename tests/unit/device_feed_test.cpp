// A device fed at its own rate, on a virtual clock: the mixer's frames
// converted on their way, and the stream clock still in mixer frames, so a
// sound placed for a time is heard at that time's device frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/device_feed.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "virtual_system.h"

namespace {

using plat::Nanos;
using plat::audio::Command;
using plat::audio::DeviceFeed;
using plat::audio::kStoreRate;
using plat::audio::Mixer;
using testing_support::VirtualSystem;

struct FeedCase {
  double deviceRate;
  int framesPerBuffer;
};

class DeviceFeedTest : public ::testing::TestWithParam<FeedCase> {};

// Clicks placed right after callbacks (where the mixer has rendered the
// furthest ahead) with the least lead the output may give: the device's
// buffer and the conversion's share. None comes too late, and each is heard
// within a frame or two of its time, counted in device frames from the start.
TEST_P(DeviceFeedTest, AClickPlacedForATimeIsHeardAtThatTimesDeviceFrame) {
  const auto [rate, framesPerBuffer] = GetParam();
  VirtualSystem system;
  Mixer mixer(kStoreRate);
  std::vector<float> click(32, 0.0f);
  click[0] = 1.0f;
  mixer.send(Command{Command::Kind::AddSound, 0, 0, 0, 0, {click.data(), static_cast<std::int64_t>(click.size())}});
  // Another output played the first 100 ms; the device takes over from it.
  mixer.streamClock().publish(mixer.streamClock().continueAt(system.t, 0, 1e9 / kStoreRate));
  std::vector<float> before(2 * 4410);
  mixer.render(before.data(), 4410);
  system.t = 100'000'000;

  DeviceFeed feed(mixer, system, rate, framesPerBuffer);
  EXPECT_EQ(feed.converts(), rate != kStoreRate);
  const Nanos startNs = system.t;
  feed.start();
  const Nanos bufferNs = static_cast<Nanos>(framesPerBuffer * 1e9 / rate);
  const Nanos lead = bufferNs + feed.conversionLeadNs();

  std::vector<float> out(2 * static_cast<std::size_t>(framesPerBuffer));
  std::vector<float> heard;
  std::vector<double> expected;  // device frames
  Nanos nextClick = startNs + 30'000'000;
  for (int i = 0; static_cast<double>(heard.size()) < 2 * 3 * rate; ++i) {
    system.t = startNs + static_cast<Nanos>(std::llround(i * static_cast<double>(framesPerBuffer) * 1e9 / rate));
    feed.render(out.data(), framesPerBuffer);
    heard.insert(heard.end(), out.begin(), out.end());
    if (system.t < nextClick || system.t > startNs + 2'500'000'000) continue;
    nextClick += 123'000'000;
    const Nanos event = mixer.streamClock().streamTimeAt(system.t);
    mixer.send(Command{Command::Kind::Play, 0, mixer.streamClock().frameAt(event + lead), 1.0f, 1.0f, {}});
    expected.push_back(static_cast<double>(event + lead - startNs) * rate * 1e-9);
  }
  EXPECT_EQ(mixer.latePlays(), 0);
  ASSERT_GE(expected.size(), 8u);
  // The play's frame is a whole mixer frame, and the click's peak a whole
  // device frame.
  const double within = rate / kStoreRate + 1;
  for (const double at : expected) {
    const auto from = static_cast<std::ptrdiff_t>(at) - 16;
    const auto peak = std::max_element(heard.begin() + 2 * from, heard.begin() + 2 * (from + 32),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); });
    const auto frame = static_cast<double>((peak - heard.begin()) / 2);
    EXPECT_NEAR(frame, at, within) << "click due at device frame " << at;
    EXPECT_GT(std::abs(*peak), 0.1f);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, DeviceFeedTest,
                         ::testing::Values(FeedCase{44100, 256}, FeedCase{48000, 256}, FeedCase{48000, 1024},
                                           FeedCase{96000, 512}, FeedCase{22050, 128}),
                         [](const ::testing::TestParamInfo<FeedCase>& info) {
                           return std::to_string(static_cast<int>(info.param.deviceRate)) + "Hz" +
                                  std::to_string(info.param.framesPerBuffer) + "Frames";
                         });

}  // namespace

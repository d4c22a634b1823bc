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

// A click as sound 0: one full-scale sample, so its peak is its start.
void addClick(Mixer& mixer) {
  static const std::vector<float> kClick = [] {
    std::vector<float> click(32, 0.0f);
    click[0] = 1.0f;
    return click;
  }();
  mixer.send(Command{Command::Kind::AddSound, 0, 0, 0, 0, {kClick.data(), static_cast<std::int64_t>(kClick.size())}});
}

// Clicks placed right after callbacks (where the mixer has rendered the
// furthest ahead) with the least lead the output may give: the device's
// buffer and the conversion's share. None comes too late, and each is heard
// within a frame or two of its time, counted in device frames from the start.
TEST_P(DeviceFeedTest, AClickPlacedForATimeIsHeardAtThatTimesDeviceFrame) {
  const auto [rate, framesPerBuffer] = GetParam();
  VirtualSystem system;
  Mixer mixer(kStoreRate);
  addClick(mixer);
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

// A device that stops calling back for a while in the middle of a Run (its
// server held, or the thread not run), the watcher telling the feed as it
// does once the hold outlasts the lead: each click placed before or during
// the hold is heard at its time, or dropped and counted when that time
// passed in the hold; none is heard late, none with the next.
TEST(DeviceFeedHold, AClickIsHeardAtItsTimeOrDroppedNeverLate) {
  // A buffer whose hundred periods outlast the hold: the feed's clock
  // would take the hold for jitter to follow, but for the watcher's word.
  constexpr int kFrames = 1024;
  constexpr Nanos kHoldNs = 600'000'000;
  VirtualSystem system;
  Mixer mixer(kStoreRate);
  addClick(mixer);
  mixer.streamClock().publish(mixer.streamClock().continueAt(system.t, 0, 1e9 / kStoreRate));
  DeviceFeed feed(mixer, system, kStoreRate, kFrames);
  const Nanos startNs = system.t;
  feed.start();
  const Nanos lead = static_cast<Nanos>(kFrames * 1e9 / kStoreRate) + 15'000'000;
  std::vector<float> out(2 * kFrames), heard;
  std::vector<Nanos> due;
  const Nanos heldAt = startNs + 1'000'000'000;
  Nanos nextClick = startNs + 100'000'000, t = startNs;
  std::int64_t heldFrame = -1;
  while (t < startNs + 3'000'000'000) {
    if (heldFrame < 0 && t >= heldAt) {
      heldFrame = static_cast<std::int64_t>(heard.size() / 2);
      // The event loop goes on placing clicks while the device takes none.
      for (Nanos at = t; at < t + kHoldNs; at += 1'000'000) {
        system.t = at;
        if (at < nextClick) continue;
        const auto placed = mixer.streamClock().place(mixer.streamClock().streamTimeAt(nextClick) + lead);
        mixer.send(Command{Command::Kind::Play, 0, placed.frame, 1.0f, 1.0f, {}, placed.epoch});
        due.push_back(nextClick + lead);
        nextClick += 150'000'000;
      }
      feed.noticeHold();
      t += kHoldNs;
    }
    system.t = t;
    feed.render(out.data(), kFrames);
    heard.insert(heard.end(), out.begin(), out.end());
    t += static_cast<Nanos>(std::llround(kFrames * 1e9 / kStoreRate));
    if (t < nextClick || t > startNs + 2'500'000'000) continue;
    const auto placed = mixer.streamClock().place(mixer.streamClock().streamTimeAt(nextClick) + lead);
    mixer.send(Command{Command::Kind::Play, 0, placed.frame, 1.0f, 1.0f, {}, placed.epoch});
    due.push_back(nextClick + lead);
    nextClick += 150'000'000;
  }
  // When each device frame was heard: one after another, the hold between.
  std::vector<Nanos> onsets;
  for (std::size_t f = 0; f < heard.size() / 2; ++f) {
    if (std::abs(heard[2 * f]) < 0.5f) continue;
    const auto frame = static_cast<std::int64_t>(f);
    onsets.push_back(startNs + static_cast<Nanos>(std::llround(static_cast<double>(frame) * 1e9 / kStoreRate)) +
                     (frame >= heldFrame ? kHoldNs : 0));
  }
  ASSERT_GE(due.size(), 14u);
  int missing = 0;
  std::size_t next = 0;
  for (const Nanos d : due) {
    while (next < onsets.size() && onsets[next] < d - 1'000'000) ++next;
    if (next < onsets.size() && onsets[next] <= d + static_cast<Nanos>(Mixer::kLatestStartMs * 1e6) + 100'000) {
      ++next;
      continue;
    }
    ++missing;
    EXPECT_GE(d, heldAt) << "a click due before the hold went missing";
    EXPECT_LE(d, heldAt + kHoldNs + lead) << "a click due well after the hold went missing";
  }
  EXPECT_EQ(onsets.size() + static_cast<std::size_t>(missing), due.size()) << "a click heard off its time";
  EXPECT_GE(missing, 3) << "the clicks due in the hold";
  EXPECT_EQ(missing, mixer.droppedPlays()) << "each counted, to be said";
}

INSTANTIATE_TEST_SUITE_P(Rates, DeviceFeedTest,
                         ::testing::Values(FeedCase{44100, 256}, FeedCase{48000, 256}, FeedCase{48000, 1024},
                                           FeedCase{96000, 512}, FeedCase{22050, 128}),
                         [](const ::testing::TestParamInfo<FeedCase>& info) {
                           return std::to_string(static_cast<int>(info.param.deviceRate)) + "Hz" +
                                  std::to_string(info.param.framesPerBuffer) + "Frames";
                         });

}  // namespace

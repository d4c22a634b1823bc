// The mixer on the offline output: where plays land, how they end, their
// gains, the filtered clock of a real-time stream, and how big an output's
// buffer grows.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/audio/buffer_ladder.h"
#include "platform/audio/decoder.h"
#include "platform/core/resources.h"

namespace {

using plat::audio::Mixer;
using plat::audio::MixEvent;

class MixerTest : public testing_support::PlatformTest {
 protected:
  plat::SoundRef load(int id) {
    auto store = platform_.resourceFile();
    return store->getSound(id, engine_);
  }

  // A tone of the given length written by the test itself, for checks that
  // need to know when a sound has ended whatever the kit's sounds are like.
  plat::SoundRef tone(double seconds) {
    const auto file = workingDir() / "tone.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<short> pcm(static_cast<std::size_t>(seconds * 44100));
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<short>(
          std::lround(12000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100)));
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) return nullptr;
    sf_write_short(sf, pcm.data(), static_cast<sf_count_t>(pcm.size()));
    sf_close(sf);
    const int slot = engine_.loadSound(file);
    return slot < 0 ? nullptr : std::make_shared<plat::Sound>(engine_, slot);
  }

  // Plays inside an event at the given virtual time, as a handler would.
  void playAt(plat::Sound& sound, double ms) {
    loop_.setNowMs(ms);
    loop_.post([&sound] { sound.play(); });
    loop_.turn();
  }

  std::int64_t expectedFrame(double ms) const {
    return std::llround((ms * 1e6 + static_cast<double>(engine_.leadNs())) * 44100 / 1e9);
  }

  std::vector<MixEvent> events() {
    std::vector<MixEvent> all;
    MixEvent e;
    while (engine_.mixer().takeEvent(e)) all.push_back(e);
    return all;
  }

  float left(std::int64_t frame) const { return output_.recording()[2 * static_cast<std::size_t>(frame)]; }
  float right(std::int64_t frame) const { return output_.recording()[2 * static_cast<std::size_t>(frame) + 1]; }

  // The first frame at or after `from` where the left channel is not silent.
  std::int64_t firstSound(std::int64_t from) const {
    for (std::int64_t f = from; f < output_.framesRendered(); ++f)
      if (left(f) != 0.0f || right(f) != 0.0f) return f;
    return -1;
  }
};

// An output that re-anchors the clock so that its frames are heard later
// (a move, a hole in the graph) keeps every start not yet begun at its
// time: one placed already moves the other way, and so does one reckoned by
// the anchor before but still on its way to the mixer; one reckoned by the
// new anchor does not.
TEST_F(MixerTest, AShiftKeepsEveryStartNotYetBegunAtItsTime) {
  auto sound = tone(0.05);
  ASSERT_NE(sound, nullptr);
  plat::audio::Mixer& mixer = engine_.mixer();
  playAt(*sound, 0);
  output_.renderUntilFrame(256);  // taken, not begun
  playAt(*sound, 10);             // reckoned by the anchor before, still queued
  const std::int64_t first = expectedFrame(0), second = expectedFrame(10);
  ASSERT_EQ(events().size(), 1u);
  constexpr std::int64_t kLater = 441;
  plat::audio::StreamClock& clock = mixer.streamClock();
  const std::uint32_t epoch = mixer.shiftPending(kLater);
  clock.publishShifted(clock.continueAt(0, 0, 1e9 / 44100), epoch);
  EXPECT_EQ(clock.place(0).epoch, epoch);
  const std::int64_t third = engine_.frameForEvent(engine_.mixer().streamClock().streamTimeAt(0));
  engine_.play(sound->slot(), engine_.mixer().streamClock().streamTimeAt(0), 1, 1);
  output_.renderUntilFrame(std::max(second, third) + 512);
  std::vector<std::int64_t> moved, started;
  for (const MixEvent& e : events()) {
    if (e.kind == MixEvent::Kind::Moved) moved.push_back(e.frame);
    if (e.kind == MixEvent::Kind::Started) started.push_back(e.frame);
  }
  EXPECT_EQ(moved, std::vector<std::int64_t>{first - kLater}) << "the start placed";
  EXPECT_EQ(started, (std::vector<std::int64_t>{second - kLater, third})) << "the one on its way, and the one after";
}

// An output that takes over from one that played into nothing (the silent
// output, after a loss) plays no hit on from its middle: what has begun
// ends at once, and a start not yet begun still begins at its frame.
TEST_F(MixerTest, WhatHasBegunEndsUnheardWhereAnOutputTakesOver) {
  auto sound = tone(0.5);
  ASSERT_NE(sound, nullptr);
  playAt(*sound, 0);
  playAt(*sound, 200);
  const std::int64_t begun = expectedFrame(0), waiting = expectedFrame(200);
  output_.renderUntilFrame(begun + 2048);
  ASSERT_GE(firstSound(begun), begun) << "the first hit sounds";
  engine_.mixer().endSounding();
  const std::int64_t from = output_.framesRendered();
  output_.renderUntilFrame(waiting + 1024);
  // (The tone begins at a zero crossing.)
  EXPECT_NEAR(firstSound(from), waiting, 1) << "silence until the start not yet begun, then it";
}

// The silent output takes over from an output that stopped before its
// frames were due (a server that hung, whatever the output): a sound placed
// on those frames meanwhile keeps its time on the silent output's line, and
// one whose time passed in the silence goes with it, never begun late.
TEST(MixerTakeOver, ASoundPlacedOnAStoppedOutputsFramesKeepsItsTime) {
  constexpr double kRate = 44100;
  constexpr plat::Nanos kSecond = 1'000'000'000;
  Mixer mixer(kRate);
  plat::audio::StreamClock& clock = mixer.streamClock();
  // The output's last anchor: frame 0 at 1 s; then it renders no more.
  clock.publish({0, kSecond, 1e9 / kRate, 0});
  const auto placeAt = [&](plat::Nanos streamNs) {
    const plat::audio::StreamClock::Placed p = clock.place(streamNs);
    mixer.send({.kind = plat::audio::Command::Kind::Play, .slot = 0, .frame = p.frame, .epoch = p.epoch});
    return p.frame;
  };
  const std::int64_t passed = placeAt(kSecond / 10), due = placeAt(2 * kSecond);
  // Found hung 1.5 s on: the silent output's line starts at 2.5 s.
  const plat::audio::SteadyFrames line = plat::audio::takeOverAt(mixer, kSecond * 5 / 2);
  std::vector<float> buffer(2 * 256);
  while (mixer.renderedFrames() < 2 * static_cast<std::int64_t>(kRate)) mixer.render(buffer.data(), 256);
  std::vector<MixEvent> events;
  for (MixEvent e; mixer.takeEvent(e);) events.push_back(e);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, MixEvent::Kind::Dropped) << "the sound due in the silence";
  EXPECT_EQ(events[0].requestedFrame, passed);
  EXPECT_EQ(events[1].kind, MixEvent::Kind::Started);
  EXPECT_EQ(events[1].frame, due - std::llround(1.5 * kRate)) << "moved by the 1.5 s the output stood";
  EXPECT_NEAR(static_cast<double>(line.dueNs(events[1].frame) - kSecond) / 1e6, 2000, 0.05)
      << "heard at its time: 2 s after the stream's time 0";
}

// An output that took nothing for a while (a PipeWire graph held, which
// then runs the cycles it missed at once) drops at its next render the
// starts whose time passed in the hold, those still on their way among
// them, and keeps the rest: one a little late, within the bound, still
// begins.
TEST(MixerHold, TheStartsWhoseTimePassedInAHoldAreDroppedAndTheRestKept) {
  Mixer mixer(44100);
  const std::int64_t bound = std::llround(Mixer::kLatestStartMs * 44.1);
  const auto place = [&](std::int64_t frame) {
    mixer.send({.kind = plat::audio::Command::Kind::Play, .slot = 0, .frame = frame});
  };
  std::vector<float> buffer(2 * 256);
  mixer.render(buffer.data(), 256);
  place(1000);  // taken before the hold
  mixer.render(buffer.data(), 256);
  constexpr std::int64_t kNow = 44100;  // the frame due when the output takes frames again
  place(kNow - bound - 10);             // on its way: passed
  place(kNow - bound + 10);             // a little late
  place(kNow + 2000);                   // still to come
  mixer.dropPassed(kNow);
  mixer.render(buffer.data(), 256);
  std::vector<std::pair<MixEvent::Kind, std::int64_t>> seen;
  for (MixEvent e; mixer.takeEvent(e);)
    if (e.kind == MixEvent::Kind::Dropped) seen.emplace_back(e.kind, e.requestedFrame);
  EXPECT_EQ(seen, (std::vector<std::pair<MixEvent::Kind, std::int64_t>>{{MixEvent::Kind::Dropped, 1000},
                                                                        {MixEvent::Kind::Dropped, kNow - bound - 10}}));
  EXPECT_EQ(mixer.droppedPlays(), 2);
}

TEST_F(MixerTest, APlayStartsAtTheFrameOfItsEventTimePlusTheLatency) {
  // Half a second: over long before the last play below.
  auto sound = tone(0.5);
  ASSERT_NE(sound, nullptr);
  for (double ms : {0.0, 100.0, 223.456, 1000.01}) {
    playAt(*sound, ms);
    output_.renderUntilFrame(expectedFrame(ms) + 512);
    const auto e = events();
    ASSERT_EQ(e.size(), 1u) << ms;
    EXPECT_EQ(e[0].kind, MixEvent::Kind::Started);
    EXPECT_EQ(e[0].frame, expectedFrame(ms)) << ms;
    EXPECT_EQ(e[0].requestedFrame, e[0].frame);
  }
  // And the sound itself begins there: silence before, sound after.
  output_.renderUntilFrame(expectedFrame(2000) + 4096);
  playAt(*sound, 3000);
  output_.renderUntilFrame(expectedFrame(3000) + 4096);
  // The tone's first sample is 0, as a sound's is, so the first non-silent
  // frame is the start or just after it.
  const std::int64_t first = firstSound(expectedFrame(3000) - 2000);
  EXPECT_GE(first, expectedFrame(3000));
  EXPECT_LE(first, expectedFrame(3000) + 2);
}

// A play that comes after its frame was rendered (the event loop fell
// behind): a little late, it begins at the first frame not yet rendered;
// later than the mixer's bound it is dropped and counted, never heard late,
// on the next step or off the beat. Either way the watcher grows the lead
// by it.
TEST_F(MixerTest, APlayWhoseFrameIsAlreadyRenderedBeginsAtOnceOrIsDropped) {
  auto snare = load(198);
  const double boundFrames = Mixer::kLatestStartMs * 44100 / 1000;
  struct Row {
    const char* name;
    double lateFrames;
    bool begins;
  };
  int late = 0;
  for (const Row row : {Row{"just inside the bound", boundFrames - 2, true},
                        Row{"just outside it", boundFrames + 2, false}, Row{"far behind", 400 * 44.1, false}}) {
    SCOPED_TRACE(row.name);
    output_.renderUntilFrame(output_.framesRendered() + 4096);
    const std::int64_t firstUnrendered = output_.framesRendered();
    const int droppedBefore = engine_.mixer().droppedPlays();
    const double frame = std::round(static_cast<double>(firstUnrendered) - row.lateFrames);
    playAt(*snare, (frame * 1e9 / 44100 - static_cast<double>(engine_.leadNs())) / 1e6);
    output_.renderUntilFrame(firstUnrendered + 4096);
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].requestedFrame, static_cast<std::int64_t>(frame));
    EXPECT_EQ(e[0].kind, row.begins ? MixEvent::Kind::Started : MixEvent::Kind::Dropped);
    if (row.begins) {
      EXPECT_EQ(e[0].frame, firstUnrendered);
    }
    EXPECT_EQ(engine_.mixer().droppedPlays() - droppedBefore, row.begins ? 0 : 1) << "each drop counted, to be said";
    EXPECT_EQ(engine_.mixer().latePlays(), ++late) << "the output's watcher grows the lead by it";
  }
  playAt(*snare, static_cast<double>(output_.framesRendered()) * 1000 / 44100 + 100);
  output_.renderUntilFrame(output_.framesRendered() + 16384);
  EXPECT_EQ(engine_.mixer().latePlays(), late) << "a play on time is not late";
  EXPECT_EQ(engine_.mixer().droppedPlays(), 2);
}

TEST_F(MixerTest, ASecondPlayRestartsTheSoundAndTheFirstFadesUnderIt) {
  auto hat = load(197);  // a long open hat
  playAt(*hat, 0);
  playAt(*hat, 100);
  output_.renderUntilFrame(expectedFrame(100) + 44100);
  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].frame, expectedFrame(100));
  // The second play's first 4 ms equal the start of the sound, plus a tail
  // of the first play that dies within the fade.
  const std::int64_t fade = std::llround(Mixer::kFadeMs * 44.1);
  const std::int64_t after = expectedFrame(100) + fade + 1;
  const std::int64_t offset = after - expectedFrame(100);
  const std::int64_t sameOffsetInFirst = expectedFrame(0) + offset;
  EXPECT_NEAR(left(after), left(sameOffsetInFirst), 1e-6) << "only the new play sounds after the fade";
}

TEST_F(MixerTest, EveryPlayOfASoundRepeatedFasterThanTheLeadStartsAtItsOwnFrame) {
  // One sound played every P ms, rendered as a real output renders: up to
  // the present at each play, so that several plays wait at once when the
  // lead is longer than the period. Leads: what the pulse output takes on
  // the test server, and the RtAudio output's.
  auto rim = load(194);  // 60 ms, a sharp attack
  rim->setVolume(30);    // well below the bus's soft knee
  const std::int64_t fade = std::llround(Mixer::kFadeMs * 44.1);
  // The sound alone, for reference.
  playAt(*rim, 0);
  output_.renderUntilFrame(expectedFrame(0) + 44100);
  std::vector<float> alone;
  for (std::int64_t k = 0; k < 2646; ++k) alone.push_back(left(expectedFrame(0) + k));
  events();

  double at = 2000;
  for (double leadMs : {21.0, 50.0}) {
    for (double periodMs : {10.0, 15.0, 30.0, 150.0}) {
      engine_.setLead(static_cast<plat::Nanos>(leadMs * 1e6));
      std::vector<std::int64_t> expected;
      for (int i = 0; i < 20; ++i) {
        playAt(*rim, at + i * periodMs);
        expected.push_back(expectedFrame(at + i * periodMs));
        renderToNow();
      }
      output_.renderUntilFrame(expected.back() + 44100);
      std::vector<std::int64_t> started;
      for (const MixEvent& e : events())
        if (e.kind == MixEvent::Kind::Started) started.push_back(e.frame);
      EXPECT_EQ(started, expected) << "period " << periodMs << " ms, lead " << leadMs << " ms";
      // And each is heard: once the play before has faded, up to the next
      // start, the output is the sound from its first sample.
      const auto periodFrames = static_cast<std::int64_t>(periodMs * 44.1);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        for (std::int64_t k = fade + 1; k < std::min<std::int64_t>(periodFrames, 2646); ++k) {
          ASSERT_NEAR(left(expected[i] + k), alone[static_cast<std::size_t>(k)], 1e-5)
              << "play " << i << ", period " << periodMs << " ms, lead " << leadMs << " ms, frame " << k;
        }
      }
      at += 20 * periodMs + 2000;
    }
  }
}

TEST_F(MixerTest, StopEndsTheSoundWithinTheFadeAndIsPlayingFollows) {
  auto cymbal = load(191);
  EXPECT_FALSE(cymbal->isPlaying());
  playAt(*cymbal, 0);
  loop_.post([&] { EXPECT_TRUE(cymbal->isPlaying()); });
  loop_.turn();
  loop_.setNowMs(200);
  loop_.post([&] {
    EXPECT_TRUE(cymbal->isPlaying());
    cymbal->stop();
    EXPECT_FALSE(cymbal->isPlaying()) << "stopped is not playing, in the same event";
  });
  loop_.turn();
  output_.renderUntilFrame(expectedFrame(400));
  const std::int64_t stopFrame = expectedFrame(200);
  const std::int64_t fade = std::llround(Mixer::kFadeMs * 44.1);
  EXPECT_NE(left(stopFrame - 1), 0.0f);
  for (std::int64_t f = stopFrame + fade; f < expectedFrame(400); ++f) ASSERT_EQ(left(f), 0.0f) << f;
}

TEST_F(MixerTest, IsPlayingLastsExactlyAsLongAsTheSound) {
  auto rim = load(194);  // 60 ms
  playAt(*rim, 0);
  const double lengthMs = static_cast<double>(engine_.soundLength(1)) / 44.1;  // slot 0 is the beep
  bool during = false, after = true;
  loop_.setNowMs(lengthMs - 1);
  loop_.post([&] { during = rim->isPlaying(); });
  loop_.turn();
  loop_.setNowMs(lengthMs + 1);
  loop_.post([&] { after = rim->isPlaying(); });
  loop_.turn();
  EXPECT_TRUE(during);
  EXPECT_FALSE(after);
}

struct GainCase {
  int volume, pan;
  double left, right;  // expected channel gains before the bus
};

TEST_F(MixerTest, VolumeAndPanGiveLinearEqualPowerChannelGains) {
  const double h = std::sqrt(0.5);
  const std::vector<GainCase> cases = {
      {100, 0, h, h},    {100, -100, 1, 0},
      {100, 100, 0, 1},  {50, 0, 0.5 * h, 0.5 * h},
      {0, 0, 0, 0},      {100, 50, std::cos(0.375 * std::numbers::pi), std::sin(0.375 * std::numbers::pi)},
      {150, -150, 1, 0},  // clamped to 100 and -100
  };
  auto kick = load(195);
  // Each case plays the kick and reads one early frame, below the bus's soft
  // knee; a hard-left play at full volume gives the reference level.
  double at = 0;
  auto levelsOf = [&](int volume, int pan) {
    kick->setVolume(volume);
    kick->setPan(pan);
    at += 3000;
    playAt(*kick, at);
    const std::int64_t f = expectedFrame(at) + 40;
    output_.renderUntilFrame(f + 1);
    loop_.post([&] { kick->stop(); });
    loop_.turn();
    return std::pair<double, double>(left(f), right(f));
  };
  const double reference = levelsOf(100, -100).first;
  ASSERT_GT(std::abs(reference), 0.05);
  ASSERT_LT(std::abs(reference), 0.8);
  for (const auto& c : cases) {
    const auto g = plat::Sound::gainsFor(c.volume, c.pan);
    EXPECT_NEAR(g.left, c.left, 1e-6) << c.volume << "/" << c.pan;
    EXPECT_NEAR(g.right, c.right, 1e-6) << c.volume << "/" << c.pan;
    const auto [l, r] = levelsOf(c.volume, c.pan);
    EXPECT_NEAR(l, reference * c.left, 1e-4) << c.volume << "/" << c.pan;
    EXPECT_NEAR(r, reference * c.right, 1e-4) << c.volume << "/" << c.pan;
  }
}

TEST_F(MixerTest, AMissingOrUnreadableFileGivesNilAndOneLine) {
  const auto dir = workingDir() / "bad-sounds";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "junk.wav") << "not a sound";
  EXPECT_EQ(engine_.loadSound(dir / "junk.wav"), -1);
  EXPECT_EQ(engine_.loadSound(dir / "junk.wav"), -1);
  EXPECT_EQ(engine_.loadSound(dir / "absent.wav"), -1);
  EXPECT_EQ(engine_.loadSound(dir), -1) << "a folder is not a sound";
  EXPECT_EQ(errors_.size(), 3u) << "one line per file, however often it is asked for";
}

// A WAV file of silence in 16-bit samples that takes no room on the disk:
// its header, then a hole as long as its samples.
std::uintmax_t writeSparseWav(const std::filesystem::path& path, int channels, std::uint32_t frames, int rate) {
  const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + dataBytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * 2));
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out << "data";
  u32(dataBytes);
  out.close();
  std::filesystem::resize_file(path, 44 + std::uintmax_t{dataBytes});
  return 44 + std::uintmax_t{dataBytes};
}

long peakMemoryKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(MixerTest, AHugeOrManyChannelSoundFileFailsAloneInBoundedMemory) {
  const auto dir = workingDir() / "sounds";
  std::filesystem::create_directories(dir);
  writeSparseWav(dir / "long.wav", 64, 60 * 44100, 44100);    // 338 MB of samples, 677 MB as floats
  writeSparseWav(dir / "wide.wav", 1024, 10 * 44100, 44100);  // 903 MB, 1.8 GB as floats
  writeSparseWav(dir / "short-wide.wav", 1024, 441, 44100);   // 10 ms: read block by block
  const long before = peakMemoryKb();
  // The prefetch thread meets them first, as at start-up.
  engine_.prefetch(dir);
  EXPECT_EQ(engine_.loadSound(dir / "long.wav"), -1);
  EXPECT_EQ(engine_.loadSound(dir / "wide.wav"), -1);
  const int fine = engine_.loadSound(dir / "short-wide.wav");
  ASSERT_GE(fine, 0);
  EXPECT_EQ(engine_.soundLength(fine), 441);
  EXPECT_LT(peakMemoryKb() - before, 64 * 1024) << "no file was decoded whole";
  ASSERT_EQ(errors_.size(), 2u) << "one line for each refused file";
  EXPECT_NE(errors_[0].find("long.wav"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[1].find("wide.wav"), std::string::npos) << errors_[1];
  // The program goes on: a sound of the store still plays.
  auto kick = load(195);
  ASSERT_NE(kick, nullptr);
  playAt(*kick, 10);
  output_.renderUntilFrame(expectedFrame(10) + 512);
  const auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].frame, expectedFrame(10));
}

TEST_F(MixerTest, ASoundThePrefetchIsDecodingIsNotDecodedASecondTime) {
  const auto dir = workingDir() / "sounds";
  std::filesystem::create_directories(dir);
  // Long enough (and at another rate) that loadSound asks while the
  // prefetch still decodes it, or before it has begun.
  const std::uintmax_t size = writeSparseWav(dir / "slow.wav", 2, 40 * 48000, 48000);
  const std::uint64_t before = testing_support::bytesReadByTheProcess();
  engine_.prefetch(dir);
  EXPECT_GE(engine_.loadSound(dir / "slow.wav"), 0);
  const std::uint64_t read = testing_support::bytesReadByTheProcess() - before;
  EXPECT_GE(read, size);
  EXPECT_LT(read, size + size / 2) << "the file was read twice";
}

TEST_F(MixerTest, TheBeepSoundsThroughTheMixer) {
  loop_.setNowMs(10);
  loop_.post([this] { platform_.beep(); });
  loop_.turn();
  output_.renderUntilFrame(expectedFrame(10) + 4410);
  EXPECT_GE(firstSound(0), expectedFrame(10));
  EXPECT_LE(firstSound(0), expectedFrame(10) + 2);
}

TEST(CallbackClock, FiltersTheWakeUpJitterOfAStream) {
  // A stream of 256-frame buffers whose callbacks wake up to 1.5 ms late.
  plat::audio::CallbackClock clock(48000, 256);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(0, 1.5e6);
  const double period = 256 * 1e9 / 48000;
  std::vector<double> filtered;
  for (int n = 0; n < 4000; ++n) {
    const double ideal = 1e9 + n * period;
    filtered.push_back(
        static_cast<double>(clock.update(static_cast<std::int64_t>(ideal + jitter(random)), n * 256LL, 256).systemNs));
  }
  // What places steps is the grid: buffers 20 apart (about 100 ms, a step
  // at a fast tempo) must lie 20 periods apart to within a frame.
  double worst = 0;
  for (std::size_t n = 500; n + 20 < filtered.size(); ++n)
    worst = std::max(worst, std::abs(filtered[n + 20] - filtered[n] - 20 * period));
  EXPECT_LT(worst, 1e9 / 48000);
  // And a stall of the device (a gap far beyond the jitter) starts it afresh.
  const auto after = clock.update(static_cast<std::int64_t>(1e9 + 4000 * period + 1e9), 4000 * 256LL, 256);
  EXPECT_EQ(after.systemNs, static_cast<std::int64_t>(1e9 + 4000 * period + 1e9));
}

TEST(CallbackClock, FollowsADeviceWhoseRateIsNotTheSystemClocks) {
  // A device a percent slow by the system clock, as a sound server's timer
  // can be: the stream's clock must follow the device, not the nominal rate.
  plat::audio::CallbackClock clock(44100, 128);
  const double truePeriod = 128 * 1e9 / 44100 * 1.01;
  plat::audio::Anchor last;
  for (int n = 0; n < 20000; ++n) last = clock.update(static_cast<std::int64_t>(1e9 + n * truePeriod), n * 128LL, 128);
  EXPECT_NEAR(last.nsPerFrame, truePeriod / 128, truePeriod / 128 * 1e-4);
  EXPECT_NEAR(static_cast<double>(last.systemNs), 1e9 + 19999 * truePeriod, 50e3);

  // Read through the stream: a system time maps to frames at the device's rate.
  plat::audio::StreamClock stream(44100);
  stream.publish(last);
  const plat::Nanos later = last.systemNs + static_cast<plat::Nanos>(100 * truePeriod);
  EXPECT_NEAR(static_cast<double>(stream.frameAt(stream.streamTimeAt(later))), 19999 * 128.0 + 100 * 128, 1.0);
}

TEST(CallbackClock, AStallOfTheDeviceDoesNotStopTheStreamsTime) {
  // A device that stops taking frames for two seconds, then goes on where it
  // stopped: the loop's clock must not run back, and new frames map to the
  // time they are rendered at, not two seconds earlier.
  plat::audio::CallbackClock clock(44100, 256);
  plat::audio::StreamClock stream(44100);
  const double period = 256 * 1e9 / 44100;
  const plat::audio::Anchor start{0, 1'000'000'000, 1e9 / 44100};
  clock.seed(start);
  stream.publish(start);
  std::int64_t frame = 0;
  double now = 1e9;
  for (int n = 0; n < 1000; ++n, frame += 256, now += period)
    stream.publish(clock.update(static_cast<std::int64_t>(now), frame, 256));
  const plat::Nanos beforeStall = stream.streamTimeAt(static_cast<plat::Nanos>(now));
  now += 2e9;  // the stall
  const plat::Nanos extrapolated = stream.streamTimeAt(static_cast<plat::Nanos>(now));
  EXPECT_NEAR(static_cast<double>(extrapolated - beforeStall), 2e9, 1e6);
  stream.publish(clock.update(static_cast<std::int64_t>(now), frame, 256));
  const plat::Nanos after = stream.streamTimeAt(static_cast<plat::Nanos>(now));
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(extrapolated), 1e6) << "no jump back";
  EXPECT_NEAR(static_cast<double>(stream.frameAt(after)), static_cast<double>(frame), 1.0)
      << "the frame being rendered is the present";
}

// The buffer's ladder as the output's watcher polls it, four times a
// second: underruns arrive at the given times (s), each a gap of 3 ms unless
// given, and the changes it says are checked, with when.
struct LadderCase {
  const char* name;
  std::vector<double> underrunsAtS;
  double untilS;
  std::vector<std::string> said;
  std::vector<double> gapsMs = {};
};

void PrintTo(const LadderCase& c, std::ostream* os) { *os << c.name; }

class BufferLadderTest : public testing::TestWithParam<LadderCase> {};

TEST_P(BufferLadderTest, GrowsAfterDropOutsAndShrinksAfterACleanStretch) {
  const LadderCase& c = GetParam();
  plat::audio::BufferLadder ladder;
  std::vector<std::string> said;
  double changedAtS = -1;
  for (double t = 0; t <= c.untilS; t += 0.25) {
    int underruns = 0;
    double longestMs = 0;  // since the buffer was last chosen, as the output keeps it
    for (std::size_t i = 0; i < c.underrunsAtS.size() && c.underrunsAtS[i] <= t; ++i) {
      ++underruns;
      if (c.underrunsAtS[i] > changedAtS) longestMs = std::max(longestMs, i < c.gapsMs.size() ? c.gapsMs[i] : 3);
    }
    if (auto change = ladder.update(underruns, static_cast<plat::Nanos>(t * 1e9), longestMs)) {
      said.push_back("at " + std::to_string(static_cast<int>(t)) + " s: " + change->line(change->bufferMs));
      changedAtS = t;
    }
  }
  EXPECT_EQ(said, c.said);
}

TEST(BufferLadder, ClimbsRungsOfItsOwnByTheSameRule) {
  // The lead's extra margin after late plays.
  constexpr std::array<double, 3> kExtraMs = {0, 4, 8};
  plat::audio::BufferLadder ladder(kExtraMs, {"steps came too late for the sound", "late step", "lead"});
  EXPECT_EQ(ladder.bufferMs(), 0);
  EXPECT_FALSE(ladder.update(1, 1'000'000'000));
  const auto change = ladder.update(2, 3'000'000'000);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->bufferMs, 4);
  EXPECT_EQ(ladder.bufferMs(), 4);
  EXPECT_EQ(change->line(23), "steps came too late for the sound 2 times: lead now 23 ms") << "in its own words";
}

INSTANTIATE_TEST_SUITE_P(
    Ladder, BufferLadderTest,
    testing::Values(
        LadderCase{"OneDropOutAloneKeepsTheBuffer", {1}, 60, {}},
        LadderCase{"TwoWithinHalfAMinuteGrowIt", {1, 20}, 60, {"at 20 s: sound ran dry 2 times: buffer now 60 ms"}},
        // The server often says so more than once for one gap.
        LadderCase{"ABurstWithinASecondIsOneDropOut", {1, 1.05, 1.1}, 60, {}},
        LadderCase{"TwoFarApartDoNot", {1, 40}, 80, {}},
        LadderCase{
            "ItClimbsARungAtATimeAndStopsAtTheTop",
            {1, 3, 5, 7, 9, 11, 13, 15},
            20,
            {"at 3 s: sound ran dry 2 times: buffer now 60 ms", "at 7 s: sound ran dry 2 times: buffer now 90 ms",
             "at 11 s: sound ran dry 2 times: buffer now 120 ms"}},
        LadderCase{"FiveCleanMinutesTakeItDownARung",
                   {1, 2, 3.5},
                   700,
                   {"at 2 s: sound ran dry 2 times: buffer now 60 ms",
                    "at 303 s: no drop-out for 5 minutes: buffer now 45 ms"}},
        // A gap of 50 ms in a buffer of 45: one is enough, and the
        // buffer that would have held it is 95 ms or more.
        LadderCase{"ADropOutLongerThanTheBufferGrowsItAtOnceAndFar",
                   {1, 40},
                   60,
                   {"at 1 s: sound ran dry 1 time: buffer now 120 ms"},
                   {50, 3}},
        LadderCase{"ALongerOneStopsAtTheTop", {1}, 10, {"at 1 s: sound ran dry 1 time: buffer now 120 ms"}, {200}},
        LadderCase{"OneShorterThanTheBufferWaitsForASecond", {1}, 20, {}, {30}}),
    [](const testing::TestParamInfo<LadderCase>& info) { return std::string(info.param.name); });

TEST(Resampler, KeepsPitchAndLevel) {
  std::vector<float> sine(44100);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100));
  const auto out = plat::audio::resample(sine, 44100, 48000);
  ASSERT_NEAR(static_cast<double>(out.size()), 48000, 1);
  double worst = 0;
  for (std::size_t i = 2000; i < 46000; ++i) {
    const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 48000);
    worst = std::max(worst, std::abs(out[i] - ideal));
  }
  EXPECT_LT(worst, 1e-3);
}

}  // namespace

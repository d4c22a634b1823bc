#include "platform/audio/engine.h"

#include <cmath>
#include <exception>
#include <numbers>
#include <optional>

#include "platform/audio/decoder.h"
#include "platform/audio/say_every.h"
#include "platform/core/platform.h"
#include "platform/core/say.h"

namespace plat::audio {

namespace {

// The system beep: 880 Hz for 150 ms, a quick attack and a falling tail.
std::vector<float> beepTone(double rate) {
  const auto n = static_cast<std::size_t>(0.15 * rate);
  std::vector<float> tone(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double attack = std::min(1.0, t / 0.004);
    const double release = std::min(1.0, static_cast<double>(n - i) / (0.01 * rate));
    tone[i] = static_cast<float>(0.5 * attack * release * std::exp(-t * 12) * std::sin(2 * std::numbers::pi * 880 * t));
  }
  return tone;
}

}  // namespace

MixerEngine::MixerEngine(double sampleRate, Nanos leadNs)
    : mixer_(sampleRate), leadNs_(leadNs), sayPlaces_(sayEverything()) {
  buffers_.reserve(kMaxSlots);
  beepSlot_ = addSound(beepTone(sampleRate));
}

MixerEngine::~MixerEngine() {
  stopPrefetch_ = true;
  if (prefetcher_.joinable()) prefetcher_.join();
}

void MixerEngine::prefetch(const std::filesystem::path& soundDir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(soundDir, ec))
    if (entry.path().extension() == ".wav") files.push_back(entry.path());
  const double rate = mixer_.sampleRate();
  prefetcher_ = std::thread([this, files = std::move(files), rate] {
    for (const auto& file : files) {
      if (stopPrefetch_) return;
      const std::string key = file.string();
      {
        std::lock_guard lock(prefetchMutex_);
        if (claimed_.contains(key)) continue;  // loadSound decodes it itself
        decoding_.insert(key);
      }
      Decoded d;
      try {
        d = decodeSoundFile(file, rate);
      } catch (const std::exception& e) {
        // Whatever fails, it fails this file alone; loadSound says so.
        d.error = "cannot decode " + key + ": " + e.what();
      }
      {
        std::lock_guard lock(prefetchMutex_);
        decoding_.erase(key);
        prefetched_.insert_or_assign(key, std::move(d));
      }
      prefetchDone_.notify_all();
    }
  });
}

int MixerEngine::addSound(std::vector<float> samples) {
  if (slots_.size() >= static_cast<std::size_t>(kMaxSlots)) return -1;
  const int slot = static_cast<int>(slots_.size());
  buffers_.push_back(std::move(samples));
  const std::vector<float>& b = buffers_.back();
  slots_.push_back({static_cast<std::int64_t>(b.size()), 0});
  Command c{Command::Kind::AddSound, static_cast<std::int16_t>(slot)};
  c.sound = SampleView{b.data(), static_cast<std::int64_t>(b.size())};
  mixer_.send(c);
  return slot;
}

int MixerEngine::loadSound(const std::filesystem::path& file) {
  // Decoded once: a file the prefetch is decoding is waited for (the decode
  // is bounded), one it has done is taken, and any other is decoded here and
  // passed by the prefetch.
  const std::string key = file.string();
  std::optional<Decoded> ready;
  {
    std::unique_lock lock(prefetchMutex_);
    prefetchDone_.wait(lock, [&] { return !decoding_.contains(key); });
    if (auto it = prefetched_.find(key); it != prefetched_.end()) {
      ready = std::move(it->second);
      prefetched_.erase(it);
    } else {
      claimed_.insert(key);
    }
  }
  Decoded d = ready ? std::move(*ready) : decodeSoundFile(file, mixer_.sampleRate());
  if (!d.error.empty()) {
    // One line per file, however often the program asks for it again.
    if (reported_.insert(file.string()).second) {
      if (hasPlatform()) platform().reportError(d.error);
      else say(d.error);
    }
    return -1;
  }
  const int slot = addSound(std::move(d.samples));
  if (slot < 0 && reported_.insert(file.string()).second && hasPlatform())
    platform().reportError("no voice left for " + file.string());
  return slot;
}

void MixerEngine::play(int slot, Nanos eventTime, float gainLeft, float gainRight) {
  SlotState& s = slots_.at(static_cast<std::size_t>(slot));
  mixer_.wake();  // before the frame is reckoned: waking re-anchors the clock
  const StreamClock::Placed placed = placeEvent(eventTime);
  const std::int64_t frame = placed.frame;
  s.endFrame = frame + s.length;
  Command c{Command::Kind::Play, static_cast<std::int16_t>(slot), frame, gainLeft, gainRight};
  c.epoch = placed.epoch;
  mixer_.send(c);
  mixer_.wake();  // in case the output fell asleep again before the command was there
  if (sayPlaces_) say("placed sound " + std::to_string(slot) + " on frame " + std::to_string(frame));
}

void MixerEngine::stop(int slot, Nanos eventTime) {
  SlotState& s = slots_.at(static_cast<std::size_t>(slot));
  // Nothing of it sounds or waits to: no command, and a resting output is
  // not woken (a new stream, and the clock standing for its start, for
  // nothing).
  if (!isPlaying(slot, eventTime)) return;
  mixer_.wake();
  const StreamClock::Placed placed = placeEvent(eventTime);
  s.endFrame = std::min(s.endFrame, placed.frame);
  Command c{Command::Kind::Stop, static_cast<std::int16_t>(slot), placed.frame};
  c.epoch = placed.epoch;
  mixer_.send(c);
  mixer_.wake();
}

bool MixerEngine::isPlaying(int slot, Nanos eventTime) const {
  return frameForEvent(eventTime) < slots_.at(static_cast<std::size_t>(slot)).endFrame;
}

void MixerEngine::setGains(int slot, float gainLeft, float gainRight) {
  mixer_.send(Command{Command::Kind::SetGains, static_cast<std::int16_t>(slot), 0, gainLeft, gainRight});
}

void MixerEngine::wake() {
  // As a play does: woken before, so that a resting output's clock stands
  // from here; told that sounds are coming, so that it counts its quiet
  // from here; woken after, in case it fell asleep in between.
  mixer_.wake();
  mixer_.send(Command{Command::Kind::KeepReady, 0});
  mixer_.wake();
}

void MixerEngine::beep(Nanos eventTime) { play(beepSlot_, eventTime, 0.7071f, 0.7071f); }

}  // namespace plat::audio

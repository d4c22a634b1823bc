#pragma once
// The audio engine behind Sound: owns the sample buffers and the mixer, and
// turns the event loop's calls into commands placed on the stream's frames.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/decoder.h"
#include "platform/audio/mixer.h"
#include "platform/core/sound.h"

namespace plat::audio {

// How far ahead of the event that asks for it a sound is placed, unless the
// output says otherwise (a real output gives what its stream needs). The
// event loop may be this late (less one buffer) without moving an onset by
// a sample; a step that fires later than that sounds late, once.
inline constexpr Nanos kDefaultLeadNs = 50 * kNanosPerMs;

// What says how far ahead of its event a sound must be placed: the output
// in use, asked at each placing (the event loop), so that a lead its stream
// changed (a move, a buffer) holds from the next sound on.
class LeadSource {
 public:
  virtual ~LeadSource() = default;
  virtual Nanos placementLead() const = 0;
};

class MixerEngine : public AudioEngine {
 public:
  explicit MixerEngine(double sampleRate, Nanos leadNs = kDefaultLeadNs);

  ~MixerEngine() override;

  Mixer& mixer() { return mixer_; }

  // Decodes every sound file of the folder on a thread of its own, so that
  // the first step that plays a newly chosen kit finds its sounds ready
  // instead of decoding (and perhaps resampling) them inside the step. A
  // file that fails to decode fails alone: loadSound says so in one line.
  void prefetch(const std::filesystem::path& soundDir);
  // The placement lead: the source's, read as each sound is placed, where
  // one is given (the output of a run of the program), else a fixed one.
  // Sounds already placed keep their frames; the next ones take a new
  // lead, so the beat moves once by the difference. The source must
  // outlive its use: it is taken back (null) before it goes.
  Nanos leadNs() const {
    const LeadSource* source = leadSource_.load(std::memory_order_acquire);
    return source ? source->placementLead() : leadNs_.load(std::memory_order_relaxed);
  }
  void setLead(Nanos leadNs) { leadNs_.store(leadNs, std::memory_order_relaxed); }
  void readLeadFrom(const LeadSource* source) { leadSource_.store(source, std::memory_order_release); }
  // The frame an event at this time places its sounds on.
  // Platform time is the stream's time, so this is exact arithmetic.
  std::int64_t frameForEvent(Nanos eventTime) const { return placeEvent(eventTime).frame; }
  StreamClock::Placed placeEvent(Nanos eventTime) const { return mixer_.streamClock().place(eventTime + leadNs()); }

  int loadSound(const std::filesystem::path& file) override;
  void play(int slot, Nanos eventTime, float gainLeft, float gainRight) override;
  void stop(int slot, Nanos eventTime) override;
  bool isPlaying(int slot, Nanos eventTime) const override;
  void setGains(int slot, float gainLeft, float gainRight) override;
  void beep(Nanos eventTime) override;
  Nanos lead() const override { return leadNs(); }
  void wake() override;

  // For tests: the frames of a loaded slot's sound.
  std::int64_t soundLength(int slot) const { return slots_.at(static_cast<std::size_t>(slot)).length; }

 private:
  int addSound(std::vector<float> samples);
  struct SlotState {
    std::int64_t length = 0;
    std::int64_t endFrame = 0;  // where the last play ends (or was stopped)
  };
  Mixer mixer_;
  std::atomic<Nanos> leadNs_;
  std::atomic<const LeadSource*> leadSource_{nullptr};
  // Owned here for the whole run; the audio thread reads them by pointer.
  std::vector<std::vector<float>> buffers_;
  std::vector<SlotState> slots_;
  std::set<std::string> reported_;
  int beepSlot_ = -1;
  const bool sayPlaces_;

  // Filled by the prefetch thread, taken by loadSound on the event loop;
  // each file is decoded by one of them only.
  std::mutex prefetchMutex_;
  std::condition_variable prefetchDone_;
  std::map<std::string, Decoded> prefetched_;
  std::set<std::string> decoding_;  // by the prefetch, now
  std::set<std::string> claimed_;   // by loadSound: the prefetch passes them by
  std::thread prefetcher_;
  std::atomic<bool> stopPrefetch_{false};
};

}  // namespace plat::audio

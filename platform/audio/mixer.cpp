#include "platform/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat::audio {

namespace {

// Room for a whole step's worth of commands many times over, so that the
// event loop never has to grow the queue in practice.
constexpr std::size_t kCommandCapacity = 4096;
constexpr std::size_t kEventCapacity = 8192;

constexpr float kKnee = 0.8f;

float softClip(float x) {
  const float a = std::fabs(x);
  if (a <= kKnee) return x;
  const float over = (a - kKnee) / (1.0f - kKnee);
  return std::copysign(kKnee + (1.0f - kKnee) * std::tanh(over), x);
}

}  // namespace

Mixer::Mixer(double sampleRate)
    : streamClock_(sampleRate),
      commands_(kCommandCapacity),
      events_(kEventCapacity),
      latestStartFrames_(std::llround(kLatestStartMs * sampleRate / 1000.0)),
      fadeFrames_(std::max(1, static_cast<int>(std::lround(kFadeMs * sampleRate / 1000.0)))),
      // A one-pole glide with a 5 ms time constant: a new level or pan on a
      // sounding play moves without a click.
      gainStep_(static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * sampleRate)))) {}

void Mixer::send(const Command& command) {
  if (!commands_.try_enqueue(command)) commands_.enqueue(command);
}

void Mixer::note(MixEvent::Kind kind, int slot, std::int64_t requested, std::int64_t frame) {
  // Dropped when nobody reads the records: the audio thread never waits.
  events_.try_enqueue(MixEvent{kind, static_cast<std::int16_t>(slot), requested, frame});
}

void Mixer::drop(int slot, std::int64_t requested, bool counted) {
  if (counted) droppedPlays_.fetch_add(1, std::memory_order_relaxed);
  note(MixEvent::Kind::Dropped, slot, requested, requested);
}

std::uint32_t Mixer::shiftPending(std::int64_t frames, Passed passed) {
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    Slot& s = slots_[slot];
    int kept = 0;
    for (int i = 0; i < s.pendingCount; ++i) {
      Start p = s.pending[static_cast<std::size_t>(i)];
      const std::int64_t passedBy = rendered_ - (p.frame - frames);
      if (passedBy > 0 && (passed == Passed::Drop || passedBy > latestStartFrames_)) {
        // One due in a silence that no output played goes with the loss
        // the watcher said, uncounted.
        drop(static_cast<int>(slot), p.frame, passed != Passed::Drop);
        continue;
      }
      // Not before the first frame not yet rendered: a start a little late,
      // never a lost one.
      const std::int64_t to = std::max(p.frame - frames, rendered_);
      note(MixEvent::Kind::Moved, static_cast<int>(slot), p.frame, to);
      p.frame = to;
      if (p.fadeFrom != INT64_MAX) p.fadeFrom -= frames;
      s.pending[static_cast<std::size_t>(kept++)] = p;
    }
    s.pendingCount = kept;
    for (Voice& v : s.voices)
      if (v.active && v.fadeFrom != INT64_MAX && v.fadeFrom >= rendered_) v.fadeFrom -= frames;
  }
  movedBy_[(epoch_ + 1) % kEpochs] = movedBy_[epoch_ % kEpochs] - frames;
  ++epoch_;
  if (passed == Passed::Drop) dropBefore_ = epoch_;
  return epoch_;
}

void Mixer::endSounding() {
  for (Slot& s : slots_)
    for (Voice& v : s.voices) v.active = false;
}

void Mixer::dropPassedNow() {
  const std::int64_t frame = *dropPassedBefore_;
  dropPassedBefore_.reset();
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    Slot& s = slots_[slot];
    int kept = 0;
    for (int i = 0; i < s.pendingCount; ++i) {
      const Start& p = s.pending[static_cast<std::size_t>(i)];
      if (frame - p.frame > latestStartFrames_) drop(static_cast<int>(slot), p.frame);
      else s.pending[static_cast<std::size_t>(kept++)] = p;
    }
    s.pendingCount = kept;
  }
}

void Mixer::endSoundingFrom(std::int64_t frame) {
  // A short sound may have ended in the frames lost: the starts are kept
  // apart from the voices.
  for (std::size_t i = 0; i < begun_.size(); ++i) {
    Begun& b = begun_[i];
    if (b.slot >= 0 && b.frame >= frame) drop(b.slot, b.frame);
    b.slot = -1;
  }
  endSounding();
}

void Mixer::apply(const Command& c, std::int64_t bufferStart) {
  if (c.kind == Command::Kind::KeepReady) {
    kept_ = true;
    return;
  }
  if (c.slot < 0 || c.slot >= kMaxSlots) return;
  Slot& s = slots_[static_cast<std::size_t>(c.slot)];
  // Reckoned by an anchor before a shift: moved as the starts placed then.
  const std::uint32_t behind = epoch_ - c.epoch;
  const std::int64_t frame =
      c.frame +
      (behind == 0 ? 0 : movedBy_[epoch_ % kEpochs] - movedBy_[(behind < kEpochs ? c.epoch : epoch_ + 1) % kEpochs]);
  switch (c.kind) {
    case Command::Kind::AddSound: s.sound = c.sound; break;
    case Command::Kind::Play: {
      // Reckoned before a shift that dropped what had passed, and passed
      // too: dropped as they were.
      const std::uint32_t beforeDrop = dropBefore_ - c.epoch;
      if (frame < bufferStart && beforeDrop > 0 && beforeDrop < (1u << 31)) {
        drop(c.slot, c.frame, false);
        break;
      }
      // A frame already rendered cannot be reached: a little late, start at
      // the first one that can; later than that, heard late it would sound
      // off the beat or on the next step, so it is dropped.
      if (frame < bufferStart) latePlays_.fetch_add(1, std::memory_order_relaxed);
      if (bufferStart - frame > latestStartFrames_) {
        drop(c.slot, c.frame);
        break;
      }
      const Start start{std::max(frame, bufferStart), INT64_MAX, c.gainLeft, c.gainRight};
      if (s.pendingCount == kPendingStarts) {
        // All in use: the oldest start gives way.
        std::move(s.pending.begin() + 1, s.pending.end(), s.pending.begin());
        --s.pendingCount;
      }
      int at = s.pendingCount;
      while (at > 0 && s.pending[static_cast<std::size_t>(at - 1)].frame > start.frame) {
        s.pending[static_cast<std::size_t>(at)] = s.pending[static_cast<std::size_t>(at - 1)];
        --at;
      }
      s.pending[static_cast<std::size_t>(at)] = start;
      ++s.pendingCount;
      note(MixEvent::Kind::Started, c.slot, frame, start.frame);
      break;
    }
    case Command::Kind::Stop: {
      const std::int64_t at = std::max(frame, bufferStart);
      // Starts at or after the stop never begin; what sounds before it fades.
      while (s.pendingCount > 0 && s.pending[static_cast<std::size_t>(s.pendingCount - 1)].frame >= at)
        --s.pendingCount;
      for (int i = 0; i < s.pendingCount; ++i) {
        Start& p = s.pending[static_cast<std::size_t>(i)];
        p.fadeFrom = std::min(p.fadeFrom, at);
      }
      for (Voice& v : s.voices) {
        if (!v.active) continue;
        if (at <= v.start) v.active = false;
        else v.fadeFrom = std::min(v.fadeFrom, at);
      }
      note(MixEvent::Kind::Stopped, c.slot, frame, at);
      break;
    }
    case Command::Kind::SetGains:
      s.targetL = c.gainLeft;
      s.targetR = c.gainRight;
      break;
    case Command::Kind::KeepReady: break;
  }
}

void Mixer::begin(Slot& s, const Start& start) {
  // The play before fades out under the new one instead of clicking.
  if (s.newest >= 0) {
    Voice& before = s.voices[static_cast<std::size_t>(s.newest)];
    if (before.active) before.fadeFrom = std::min(before.fadeFrom, start.frame);
  }
  // A free voice, or else the one that began first (by now all but silent).
  int chosen = 0;
  for (int i = 0; i < kVoices; ++i) {
    const Voice& v = s.voices[static_cast<std::size_t>(i)];
    if (!v.active) {
      chosen = i;
      break;
    }
    if (v.start < s.voices[static_cast<std::size_t>(chosen)].start) chosen = i;
  }
  s.voices[static_cast<std::size_t>(chosen)] = Voice{true, start.frame, start.fadeFrom};
  begun_[begunNext_++ % begun_.size()] = Begun{static_cast<int>(&s - slots_.data()), start.frame};
  s.newest = chosen;
  s.gainL = s.targetL = start.gainL;
  s.gainR = s.targetR = start.gainR;
}

void Mixer::mixVoice(Voice& v, const SampleView& sound, float* mono, int frames, std::int64_t bufferStart) {
  const std::int64_t bufferEnd = bufferStart + frames;
  const std::int64_t soundEnd = v.start + sound.length;
  const std::int64_t fadeEnd = v.fadeFrom == INT64_MAX ? INT64_MAX : v.fadeFrom + fadeFrames_;
  const std::int64_t from = std::max(v.start, bufferStart);
  const std::int64_t to = std::min({bufferEnd, soundEnd, fadeEnd});
  // Up to the fade, a plain copy the compiler can vectorise; in the fade,
  // a falling ramp.
  const std::int64_t plainTo = std::min(to, std::max(from, v.fadeFrom));
  const float* src = sound.data + (from - v.start);
  float* dst = mono + (from - bufferStart);
  for (std::int64_t i = 0, n = plainTo - from; i < n; ++i) dst[i] += src[i];
  for (std::int64_t f = plainTo; f < to; ++f) {
    const float fade = 1.0f - static_cast<float>(f - v.fadeFrom) / static_cast<float>(fadeFrames_);
    mono[f - bufferStart] += sound.data[f - v.start] * fade;
  }
  if (to >= soundEnd || to >= fadeEnd) v.active = false;
}

void Mixer::render(float* out, int frames) {
  const std::int64_t bufferStart = rendered_;
  Command c;
  while (commands_.try_dequeue(c)) apply(c, bufferStart);
  if (dropPassedBefore_) dropPassedNow();

  std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, kBlockFrames);
    renderBlock(out + 2 * done, n, bufferStart + done);
    done += n;
  }
  for (int i = 0; i < 2 * frames; ++i) out[i] = softClip(out[i] * kBusGain);
  rendered_ = bufferStart + frames;
  renders_.fetch_add(1, std::memory_order_relaxed);
  quietFrames_ = busy_ ? 0 : quietFrames_ + frames;
  unusedFrames_ = busy_ || kept_ ? 0 : unusedFrames_ + frames;
  busy_ = false;
  kept_ = false;
}

bool Mixer::fallAsleep() {
  asleep_.store(true, std::memory_order_seq_cst);
  // A command placed before the flag was seen must still be rendered. With
  // the fence in wake(), either this sees the command or wake() sees the flag.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (commands_.peek() == nullptr) return true;
  asleep_.store(false, std::memory_order_seq_cst);
  return false;
}

void Mixer::wake() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!asleep_.load(std::memory_order_seq_cst)) return;
  std::lock_guard lock(wakerMutex_);
  asleep_.store(false, std::memory_order_seq_cst);
  if (waker_) waker_();
}

void Mixer::setWaker(std::function<void()> waker) {
  std::lock_guard lock(wakerMutex_);
  waker_ = std::move(waker);
  asleep_.store(false, std::memory_order_seq_cst);
}

void Mixer::renderBlock(float* out, int frames, std::int64_t blockStart) {
  const std::int64_t blockEnd = blockStart + frames;
  for (Slot& s : slots_) {
    // The starts that fall in this block begin, in order.
    int begun = 0;
    while (begun < s.pendingCount && s.pending[static_cast<std::size_t>(begun)].frame < blockEnd)
      begin(s, s.pending[static_cast<std::size_t>(begun++)]);
    if (begun > 0) {
      std::move(s.pending.begin() + begun, s.pending.begin() + s.pendingCount, s.pending.begin());
      s.pendingCount -= begun;
    }
    bool any = false;
    for (const Voice& v : s.voices) any = any || v.active;
    busy_ = busy_ || any || s.pendingCount > 0;
    if (!any) continue;
    if (!s.sound.data) {
      for (Voice& v : s.voices) v.active = false;
      continue;
    }
    std::fill(mono_.begin(), mono_.begin() + frames, 0.0f);
    for (Voice& v : s.voices)
      if (v.active) mixVoice(v, s.sound, mono_.data(), frames, blockStart);
    if (s.gainL == s.targetL && s.gainR == s.targetR) {
      for (int i = 0; i < frames; ++i) {
        out[2 * i] += mono_[static_cast<std::size_t>(i)] * s.gainL;
        out[2 * i + 1] += mono_[static_cast<std::size_t>(i)] * s.gainR;
      }
      continue;
    }
    for (int i = 0; i < frames; ++i) {
      s.gainL += (s.targetL - s.gainL) * gainStep_;
      s.gainR += (s.targetR - s.gainR) * gainStep_;
      out[2 * i] += mono_[static_cast<std::size_t>(i)] * s.gainL;
      out[2 * i + 1] += mono_[static_cast<std::size_t>(i)] * s.gainR;
    }
    // Close enough to be inaudible: settle, so the plain loop takes over.
    if (std::fabs(s.targetL - s.gainL) < 1e-5f && std::fabs(s.targetR - s.gainR) < 1e-5f) {
      s.gainL = s.targetL;
      s.gainR = s.targetR;
    }
  }
}

SteadyFrames takeOverAt(Mixer& mixer, Nanos startNs) {
  StreamClock& clock = mixer.streamClock();
  const Anchor before = clock.read();
  const std::int64_t first = mixer.renderedFrames();
  const SteadyFrames frames(clock, startNs, first);
  // Where the anchor before put the next frame; a clock that stood (an
  // output not yet heard) put it where it stood, as this line does.
  if (!before.runs()) {
    clock.publish(frames.anchorAt(first));
    return frames;
  }
  const double offNs = static_cast<double>(startNs) - before.timeOf(first);
  const std::uint32_t epoch = mixer.shiftPending(std::llround(offNs * mixer.sampleRate() * 1e-9), Mixer::Passed::Drop);
  clock.publishShifted(frames.anchorAt(first), epoch);
  return frames;
}

}  // namespace plat::audio

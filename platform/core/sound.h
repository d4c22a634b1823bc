#pragma once
// Sound: one shared object per sound of the resource store. Play places the
// sound's start at the exact sample of the event being handled (a timer's
// due time) plus the lead of the output in use, so steps sound on a
// sample-accurate grid whatever the event loop's jitter.

#include <filesystem>
#include <memory>

#include "platform/core/scheduler.h"

namespace plat {

// The audio side as the core sees it; platform/audio implements it. Every
// call comes from the event loop; the engine carries commands to the audio
// thread without locking it.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;

  // Decodes a sound file on the calling thread and makes it playable.
  // Answers its voice slot, or -1 when the file is missing or unreadable.
  virtual int loadSound(const std::filesystem::path& file) = 0;

  // eventTime: the time of the event being handled, on the platform clock.
  virtual void play(int slot, Nanos eventTime, float gainLeft, float gainRight) = 0;
  virtual void stop(int slot, Nanos eventTime) = 0;
  virtual bool isPlaying(int slot, Nanos eventTime) const = 0;
  // A new volume or pan: heard from the next play, and smoothed on a play
  // still sounding.
  virtual void setGains(int slot, float gainLeft, float gainRight) = 0;
  // A short tone.
  virtual void beep(Nanos eventTime) = 0;
  // How far after its event a sound is placed: an event handled later than
  // its time by less than this still sounds where it belongs. It follows the
  // output in use, so it may change while the program runs.
  virtual Nanos lead() const = 0;
  // Sounds are coming (a Run is pressed, a step of it fires): an output at
  // rest starts its stream now, and the platform clock stands until the
  // server plays it, so the wait for the server falls before the first
  // step fires, its light with it, rather than between that step's light
  // and its sound. An output counts its quiet minute from the last call, so
  // a Run keeps its stream ready even with no step lit.
  virtual void wake() = 0;
};

class Sound {
 public:
  Sound(AudioEngine& engine, int slot) : engine_(engine), slot_(slot) {}

  // Starts the sound from its beginning, restarting it if it still sounds.
  void play();
  // Ends the sound with a fade of a few milliseconds.
  void stop();
  // True from play() until the sound ends or is stopped.
  bool isPlaying() const;

  // 0..100, a linear gain (100 = unity); values outside are clamped.
  int volume() const { return volume_; }
  void setVolume(int volume);
  // -100 (left) .. 100 (right), an equal-power pan; clamped likewise.
  int pan() const { return pan_; }
  void setPan(int pan);

  struct Gains {
    float left, right;
  };
  static Gains gainsFor(int volume, int pan);

  // The engine's voice slot: what the engine's records of starts and stops
  // name the sound by.
  int slot() const { return slot_; }

 private:
  AudioEngine& engine_;
  int slot_;
  int volume_ = 100;
  int pan_ = 0;
};

using SoundRef = std::shared_ptr<Sound>;

}  // namespace plat

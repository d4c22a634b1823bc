/*
 * Turns volume and pan into left and right gains and sends commands to the audio engine by slot,
 * timed by the scheduler's event time rather than by the clock's present reading.
 */
#include "platform/core/sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/core/platform.h"

namespace plat {

Sound::Gains Sound::gainsFor(int volume, int pan) {
  const double level = std::clamp(volume, 0, 100) / 100.0;
  // Pan becomes an angle from 0 to pi/2, so the squared gains sum to level squared: at volume 100,
  // pan 0 gives about 0.707 on both sides.
  const double angle = (std::clamp(pan, -100, 100) + 100) / 200.0 * (std::numbers::pi / 2);
  return {static_cast<float>(level * std::cos(angle)), static_cast<float>(level * std::sin(angle))};
}

void Sound::play() {
  const Gains g = gainsFor(volume_, pan_);
  engine_.play(slot_, platform().scheduler().eventTime(), g.left, g.right);
}

void Sound::stop() { engine_.stop(slot_, platform().scheduler().eventTime()); }

bool Sound::isPlaying() const { return engine_.isPlaying(slot_, platform().scheduler().eventTime()); }

void Sound::setVolume(int volume) {
  volume_ = std::clamp(volume, 0, 100);
  const Gains g = gainsFor(volume_, pan_);
  engine_.setGains(slot_, g.left, g.right);
}

void Sound::setPan(int pan) {
  pan_ = std::clamp(pan, -100, 100);
  const Gains g = gainsFor(volume_, pan_);
  engine_.setGains(slot_, g.left, g.right);
}

}  // namespace plat

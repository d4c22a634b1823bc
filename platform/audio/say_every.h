#pragma once
// The diagnostic switch: set (to anything but empty) in the environment, the
// program says every drop-out as it is counted, not only those that change
// the buffer or the lead, and every sound as it is placed, with its frame:
// for a tester who records the sound and holds each step heard against the
// frame it was placed on, or a user tracking a stutter down. Even one
// drop-out moves the step it falls before, and no recording of a silence
// shows it.
#include <cstdlib>

namespace plat::audio {

inline constexpr const char* kSayEverything = "QV418_SAY_DROPOUTS";

inline bool sayEverything() {
  const char* value = std::getenv(kSayEverything);
  return value != nullptr && *value != '\0';
}

}  // namespace plat::audio

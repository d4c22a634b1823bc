/*
 * Gives each stream state a lower-case word for messages; the switch has no default, so compiler
 * warnings can catch an unnamed state, and a value outside the enum gives "?".
 */
#include "platform/audio/stream_state.h"

namespace plat::audio {

const char* stateName(StreamState state) {
  switch (state) {
    case StreamState::Connecting: return "connecting";
    case StreamState::Opening: return "opening";
    case StreamState::Waking: return "waking";
    case StreamState::Starting: return "starting";
    case StreamState::Playing: return "playing";
    case StreamState::Relocating: return "relocating";
    case StreamState::Resting: return "resting";
    case StreamState::Lost: return "lost";
    case StreamState::Hung: return "hung";
  }
  return "?";
}

}  // namespace plat::audio

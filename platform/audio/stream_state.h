#pragma once
// The states of an output's stream, named once for every output: the pulse
// and PipeWire outputs go through all of them (pulse/stream_machine.h and
// pipewire/graph_machine.h decide when), a device through RtAudio through
// opening, playing, lost and hung, the silent and offline outputs only
// play. Each is a state of its own: nothing beside it says where the stream
// stands. And the rules every stream on a sound server keeps alike.

#include "platform/core/scheduler.h"

namespace plat::audio {

// How long a stream keeps playing silence after the last sound (or the
// last step of a Run), so that a Run in a pause of editing starts on time;
// then it rests.
inline constexpr Nanos kReadyForNs = 60'000 * kNanosPerMs;
// No answer for this long to what was asked: the server hangs.
inline constexpr Nanos kHungAfterNs = 2'000 * kNanosPerMs;
// A stream the server answers for but does not play within this long is
// lost: on no server seen here does a start take half as long.
inline constexpr Nanos kStartWithinNs = 5'000 * kNanosPerMs;
// Room for an event loop that handles a step late, beyond what the stream
// holds. An event loop of a quiet desktop can be 10 ms late or more a few
// times a minute, and a step handled later than this margin is heard late.
inline constexpr double kMarginMs = 15;
// What a new sink or stream holds, measured again, moves the lead only when
// it differs by this much: the measure scatters by a fraction of a
// millisecond, and every change of the lead moves the beat.
inline constexpr double kLeadChangeMs = 1;
// A drop-out counts only while something sounds: nobody hears one in
// silence, and no buffer need grow for it.
inline constexpr double kAudibleForSeconds = 1;

enum class StreamState {
  // A new stream is asked for and the server has not made it ready; the
  // output does not render the mixer yet. Only whether the server lives is
  // asked.
  Connecting,
  // The stream is ready; the output does not render the mixer yet (a
  // device: it has not called back yet). A settled look at the stream
  // measures what the server holds, so that the first sounds are placed by
  // the lead they need.
  Opening,
  // A resting output woken by a sound to place: the output renders the
  // mixer, but a new stream is still connecting. It gets silence, and the
  // platform clock stands from the wake.
  Waking,
  // The output renders the mixer, but the server has not played the stream
  // yet: the stream gets silence, and the platform clock stands until a
  // settled look shows where the server plays it (at start, and after a
  // rest), which measures and places it.
  Starting,
  // The mixer's frames, sounds and silence, go to the server.
  Playing,
  // The server moved the stream to another sink while it played: the
  // mixer's frames go on to it, and the clock runs on as it was, until a
  // settled look there measures and places it again, as a new stream is.
  Relocating,
  // Quiet for a minute: the stream is given up, and the server rests as if
  // the program were not there; only an answer is asked of it now and then.
  Resting,
  // The server or device went away, failed the stream or never played it.
  Lost,
  // The server stopped answering, or the device calling back.
  Hung,
};

const char* stateName(StreamState state);

}  // namespace plat::audio

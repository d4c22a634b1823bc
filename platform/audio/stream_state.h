#pragma once
// The states of an output's stream, named once for every output: the pulse
// output goes through all of them (stream_machine.h decides when), a device
// through RtAudio through opening, playing, lost and hung, the silent and
// offline outputs only play.

namespace plat::audio {

enum class StreamState {
  // Connecting, before the output renders the mixer.
  Opening,
  // The output renders the mixer, but the server has not played the stream
  // yet: the stream gets silence, and the platform clock stands until a
  // report shows where the server plays it (at start, and after a rest).
  Starting,
  // The mixer's frames, sounds and silence, go to the server.
  Playing,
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

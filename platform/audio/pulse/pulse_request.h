#pragma once
// What the program asks of a pulse server for a buffer of so many ms: the
// stream's target length and how much the server asks for at a time
// (minreq), both in ms. Pure, so that what each server makes of it can be
// held against the server's own rules.

#include <algorithm>

namespace plat::audio {

struct PulseRequest {
  double targetMs;   // tlength
  double requestMs;  // minreq
};

// PulseAudio, with PA_STREAM_ADJUST_LATENCY, reads tlength as the stream's
// buffer and the sink's latency together, and gives the sink (tlength - 2 x
// minreq) / 2. So minreq is a quarter of the buffer: the sink gets a quarter
// of it too, a real latency. Half of it would drive the sink to its minimum
// (half a millisecond on a null sink, the smallest period of a card) and
// wake the server thousands of times a second.
constexpr double kRequestShare = 0.25;

// PipeWire's pulse server reads the same request in the same way, but what
// it gives is the stream's node latency, and the whole graph runs at the
// shortest node latency among its streams, rounded down to a power of two
// frames. Below its default cycle (1024 frames at 48 kHz, 21.3 ms) every
// client of the sink runs at the shorter one, and at 256 or 512 frames they
// lost whole cycles on a quiet desktop. So the request leaves the node this
// latency, a little over that cycle so that no rounding at the stream's own
// rate takes it under; it never asks less at a time than the server's
// least request (256 frames at 48 kHz, 5.3 ms), and so never a buffer
// smaller than two of each. What the server then holds is the buffer: the
// target it keeps (the buffer less the node latency) and the node's cycle.
// (Asking half the buffer at a time, as this program did, left the node
// latency at the request and made the server keep the buffer and a half.)
constexpr double kPipeWireNodeLatencyMs = 21.5;
constexpr double kPipeWireLeastRequestMs = 5.4;
constexpr double kPipeWireLeastBufferMs = 2 * (kPipeWireNodeLatencyMs + kPipeWireLeastRequestMs);

constexpr PulseRequest pulseRequest(double bufferMs, bool onPipeWire) {
  if (!onPipeWire) return {bufferMs, bufferMs * kRequestShare};
  const double target = std::max(bufferMs, kPipeWireLeastBufferMs);
  return {target, target / 2 - kPipeWireNodeLatencyMs};
}

}  // namespace plat::audio

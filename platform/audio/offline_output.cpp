/*
 * Renders the mixer on the calling thread, one whole buffer at a time, and appends each to the
 * recording while it is kept.
 */
#include <cmath>

#include "platform/audio/output.h"

namespace plat::audio {

OfflineOutput::OfflineOutput(Mixer& mixer, int framesPerBuffer)
    : mixer_(mixer), framesPerBuffer_(framesPerBuffer), buffer_(2 * static_cast<std::size_t>(framesPerBuffer)) {}

void OfflineOutput::renderUntilFrame(std::int64_t frame) {
  while (mixer_.renderedFrames() < frame) {
    mixer_.render(buffer_.data(), framesPerBuffer_);
    if (keep_) recording_.insert(recording_.end(), buffer_.begin(), buffer_.end());
  }
}

// From an empty stream at 44100 Hz, 10 ms is frame 441: two buffers of 256.
void OfflineOutput::renderUntilTime(Nanos timeNs) {
  renderUntilFrame(std::llround(static_cast<double>(timeNs) * mixer_.sampleRate() * 1e-9));
}

}  // namespace plat::audio

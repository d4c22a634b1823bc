#include <chrono>

#include "platform/audio/output.h"

namespace plat::audio {

SilentOutput::SilentOutput(Mixer& mixer, const ClockSource& clock, double rate, int framesPerBuffer, Nanos leadNs)
    : mixer_(mixer), clock_(clock), rate_(rate), framesPerBuffer_(framesPerBuffer), leadNs_(leadNs) {
  thread_ = std::thread([this] { run(); });
}

SilentOutput::~SilentOutput() {
  stop_ = true;
  thread_.join();
}

void SilentOutput::run() {
  std::vector<float> buffer(2 * static_cast<std::size_t>(framesPerBuffer_));
  const std::int64_t first = mixer_.renderedFrames();
  const SteadyFrames frames = takeOverAt(mixer_, clock_.now());
  // The first anchor is published; each buffer's from the next on.
  for (std::int64_t frame = first; !stop_; frame += framesPerBuffer_) {
    // Render each buffer at its own moment; the anchor is exact, as for a
    // perfect device.
    const Nanos wait = frames.dueNs(frame) - clock_.now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    mixer_.streamClock().publish(frames.anchorAt(frame));
    mixer_.render(buffer.data(), framesPerBuffer_);
  }
}

}  // namespace plat::audio

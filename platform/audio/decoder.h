#pragma once
// Reads a sound file of the resource store into a mono buffer at the
// mixer's rate. Runs on the prefetch thread or the event loop, never on the
// audio thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat::audio {

struct Decoded {
  std::vector<float> samples;
  std::string error;  // empty when it worked
};

// Never throws: a file too large to decode (by its header: frames, frames x
// channels), one that cannot be read, or a decode that runs out of memory
// gives an error of one line.
Decoded decodeSoundFile(const std::filesystem::path& file, double targetRate);

// Band-limited rate conversion (libsoxr), for files whose rate is not the
// output's. Empty if the library refuses.
std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate);

}  // namespace plat::audio

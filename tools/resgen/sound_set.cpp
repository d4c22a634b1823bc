#include "sound_set.h"

namespace resgen {

void writeSoundSet(const std::filesystem::path& soundDir) {
  std::filesystem::create_directories(soundDir);
}

}  // namespace resgen

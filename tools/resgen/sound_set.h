#pragma once
#include <filesystem>

#include "drums.h"
#include "voices.h"

namespace resgen {

// Writes sound/<id>.wav for every sound item of the program into soundDir
// (created if missing). Deterministic: the same build gives the same bytes.
// Throws std::runtime_error when a file cannot be written.
void writeSoundSet(const std::filesystem::path& soundDir);

// The id of the file a kit plays on a row (the TR606 and Amen Brother
// rimshot, clap and cowbell are the minimal set's), and of a voice's note;
// 0 when there is none.
int drumSoundId(Kit kit, Row row);
int noteSoundId(Voice voice, int semitone);

}  // namespace resgen

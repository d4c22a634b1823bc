#pragma once
#include <filesystem>

namespace resgen {

// Writes sound/<id>.wav for every sound item of the program into soundDir
// (created if missing). Deterministic: the same build gives the same bytes.
// Throws std::runtime_error when a file cannot be written.
void writeSoundSet(const std::filesystem::path& soundDir);

}  // namespace resgen

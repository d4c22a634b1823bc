#pragma once
#include <filesystem>

#include "drums.h"
#include "voices.h"

namespace resgen {

// Writes <id>.wav for every sound item of the program's item table into
// soundDir (created if missing), each made by the recipe of the kit row or
// voice note the kit table gives it. Deterministic: the same build gives the
// same bytes. Throws std::runtime_error when a file cannot be written.
void writeSoundSet(const std::filesystem::path& soundDir);

}  // namespace resgen

#pragma once
#include <filesystem>

#include "drums.h"
#include "sound/item_table.h"
#include "voices.h"

namespace resgen {

// What makes one sound item: a kit's recipe on a row, or a voice's note.
struct Maker {
  bool isDrum = false;
  Kit kit = Kit::Minimal;
  Row row = Row::BassDrum;
  Voice voice = Voice::Piano;
  int semitone = 0;  // C = 0 .. B = 11
};

// The maker the kit table gives an item. A row that kits share is the
// minimal set's sound; any other the one kit's that plays it.
Maker makerOf(sound::Item item);

// Writes <id>.wav for every sound item of the program's item table into
// soundDir (created if missing), each made by the recipe of the kit row or
// voice note the kit table gives it. Deterministic: the same build gives the
// same bytes. Throws std::runtime_error when a file cannot be written.
void writeSoundSet(const std::filesystem::path& soundDir);

}  // namespace resgen

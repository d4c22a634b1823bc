// The store: one routine behind the nine slot writers and the Save/Overwrite
// button. It reports only through two labels: "Saving" then "Saved" in the
// status line, or "Bank fail" in the tempo readout when the file could not
// be written, in which case the old file stays as it was.

#include <string>

#include "patterns/pattern_file.h"
#include "patterns/patterns.h"

namespace patterns {

namespace {

// `SavePattern`: the grid as the pattern file `fileName` of the bank that
// `bankname` shows.
void SavePattern(plat::Window& w, const std::string& fileName) {
  w.control<plat::StaticText>("StaticText4").setText("Saving");
  const auto folder = bankFolder(w.control<plat::PopupMenu>("bankname").text());
  // Each button is read at its own line's turn, so a missing one stops the
  // store before the new file replaces the old.
  const bool stored =
      folder && isPatternFileName(fileName) && writePatternFile(folder->child(fileName), [&w](int line) {
        return w.control<plat::BevelButton>(stepButtonOfLine(line)).value();
      });
  if (!stored) {
    // The tempo readout keeps this until the tempo slider next changes.
    w.control<plat::StaticText>("statustext").setText("Bank fail");
    return;
  }
  w.control<plat::StaticText>("StaticText4").setText("Saved");
}

}  // namespace

void Save(plat::Window& window, int slot) { SavePattern(window, patternFileName(slot)); }

bool save1_Action(const plat::Event& e) {
  SavePattern(e.window, e.window.control<plat::PopupMenu>("patternnumber").text());
  return false;
}

}  // namespace patterns

// The store: one routine behind the nine slot writers and the Save/Overwrite
// button. It reports only through two labels: "Saving" then "Saved" in the
// status line, or "Bank fail" in the tempo readout when the file could not
// be written, in which case the old file stays as it was.
//
// The grid is read at once; the file reaches the disk off the event loop, so
// "Saved" or "Bank fail" follows when the store has really happened, at a
// later turn of the loop ("Saving" shows meanwhile).

#include <string>

#include "mainwindow/find.h"
#include "patterns/pattern_file.h"
#include "patterns/patterns.h"

namespace patterns {

namespace {

void reportStore(bool stored) {
  plat::Window& w = mainwindow::find();
  // The tempo readout keeps "Bank fail" until the tempo slider next changes.
  if (stored) w.control<plat::StaticText>("StaticText4").setText("Saved");
  else w.control<plat::StaticText>("statustext").setText("Bank fail");
}

// `SavePattern`: the grid as the pattern file `fileName` of the bank that
// `bankname` shows.
void SavePattern(plat::Window& w, const std::string& fileName) {
  w.control<plat::StaticText>("StaticText4").setText("Saving");
  const auto folder = bankFolder(w.control<plat::PopupMenu>("bankname").text());
  if (!folder || !isPatternFileName(fileName)) {
    reportStore(false);
    return;
  }
  // Each button is read at its own line's turn, so a missing one stops the
  // store before the new file replaces the old.
  writePatternFile(
      folder->child(fileName), [&w](int line) { return w.control<plat::BevelButton>(stepButtonOfLine(line)).value(); },
      reportStore);
}

}  // namespace

void Save(plat::Window& window, int slot) { SavePattern(window, patternFileName(slot)); }

bool save1_Action(const plat::Event& e) {
  SavePattern(e.window, e.window.control<plat::PopupMenu>("patternnumber").text());
  return false;
}

}  // namespace patterns

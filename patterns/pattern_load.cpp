// The load: one routine behind the nine slot readers (`Load1` to `Load9`,
// from the load buttons and the keypad). It finds and reads the whole file
// before it touches the grid, so a load that fails leaves the grid as it
// was; only a load that has its 160 lines clears the grid and sets them.
//
// Status texts, as the user's grid sees them: "Working", "Cleared" (the
// clear), "Loading", "Loaded" when it worked; "Loading" then "Pttn fail" for
// a slot with no file; "Loading" then, after a beep, "Bank fail" when the
// bank folder or the file cannot be had or read (a bank folder that cannot
// be searched, and a file that has not given its lines within their bound,
// among them). A store into the slot still under way is waited for, and its
// report shown, before the file is read.

#include <algorithm>
#include <string>

#include "editing/editing.h"
#include "mainwindow/pictures.h"
#include "patterns/pattern_file.h"
#include "patterns/patterns.h"
#include "platform/core/platform.h"

namespace patterns {

namespace {

enum class Outcome { Read, NoFile, NoBank };

struct Found {
  Outcome outcome;
  PatternSteps steps{};
};

// Touches nothing but `bankname` and the file system.
Found findAndRead(plat::Window& w, const std::string& fileName) {
  const auto folder = bankFolder(w.control<plat::PopupMenu>("bankname").text());
  if (!folder || !isPatternFileName(fileName) || !folder->isFolder()) return {Outcome::NoBank};
  const plat::FolderItem file = folder->child(fileName);
  // A bank folder that cannot be searched says nothing of its slots: that
  // is a bank that cannot be had, not a slot never stored.
  const plat::FolderItem::Presence presence = file.presence();
  if (presence == plat::FolderItem::Presence::Absent) return {Outcome::NoFile};
  if (presence == plat::FolderItem::Presence::Unknown) return {Outcome::NoBank};
  // Nil for a folder or a pipe in the file's place: those never block. A
  // file of any size is read no further than 160 lines may take.
  const auto in = openPatternFile(file);
  if (!in) return {Outcome::NoBank};
  const auto steps = readPatternLines(*in);
  if (!steps) return {Outcome::NoBank};
  return {Outcome::Read, *steps};
}

void bankFail(plat::Window& w) {
  w.platform().beep();
  w.control<plat::StaticText>("StaticText4").setText("Bank fail");
}

void LoadPattern(plat::Window& w, const std::string& fileName) {
  try {
    const Found found = findAndRead(w, fileName);
    if (found.outcome == Outcome::Read) {
      // The lamps first: a missing picture must fail the load before the
      // clear, not halfway through the grid. The lit lamp is needed only
      // when some step is lit.
      if (std::ranges::any_of(found.steps, [](bool lit) { return lit; })) mainwindow::lighton();
      mainwindow::lightoff();
      editing::ClearPattern(w);
    }
    w.control<plat::StaticText>("StaticText4").setText("Loading");
    if (found.outcome == Outcome::NoFile) {
      w.control<plat::StaticText>("StaticText4").setText("Pttn fail");
      return;
    }
    if (found.outcome == Outcome::NoBank) {
      bankFail(w);
      return;
    }
    for (int line = 1; line <= kPatternLines; ++line) {
      if (!found.steps[static_cast<std::size_t>(line - 1)]) continue;
      auto& button = w.control<plat::BevelButton>(stepButtonOfLine(line));
      button.setValue(true);
      button.setIcon(mainwindow::lighton());
    }
    w.control<plat::StaticText>("StaticText4").setText("Loaded");
  } catch (const plat::NilObjectException&) {
    bankFail(w);
  }
}

}  // namespace

void Load(plat::Window& window, int slot) { LoadPattern(window, patternFileName(slot)); }

}  // namespace patterns

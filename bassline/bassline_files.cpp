// The bassline files "bassline1" to "bassline3", beside the "Pattern Files"
// folder: sixteen lines, line k the note index of step k in decimal ("0" to
// "12"), each ending in LF.
//
// A store replaces the whole file or nothing: a failure on the way leaves
// the old file as it was and beeps, when the store has really happened (off
// the event loop). A load reads all sixteen lines before it sets any popup,
// so the note line is either wholly loaded or untouched; a file that has not
// given them within their bound beeps as an unreadable one does.

#include <array>
#include <string>

#include "bassline/bassline.h"
#include "mainwindow/grid.h"
#include "platform/core/files.h"
#include "platform/core/platform.h"

namespace bassline {

namespace {

using NoteLine = std::array<int, mainwindow::kStepCount>;

// The texts a line may hold to name a note, for note indexes 1 to 12. The
// match is of texts: "01", " 1" or "+1" are no note, and "10" is never "1".
constexpr std::array<std::string_view, 12> kNoteTexts = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"};

}  // namespace

std::string basslineFileName(std::string_view slotText) { return "bassline" + std::string(slotText); }

bool isBasslineFileName(std::string_view name) {
  return name == "bassline1" || name == "bassline2" || name == "bassline3";
}

int decodeNoteLine(std::string_view line) {
  for (std::size_t i = 0; i < kNoteTexts.size(); ++i)
    if (line == kNoteTexts[i]) return static_cast<int>(i) + 1;
  return 0;
}

void StoreNotes(plat::Window& w) {
  // The notes and the slot of the moment of the click, before any file work.
  NoteLine notes{};
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    notes[static_cast<std::size_t>(step - 1)] = w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).listIndex();
  const std::string name = basslineFileName(w.control<plat::PopupMenu>("patternlist").text());

  // The start folder is often the user's home: a store sweeps the leftovers
  // of the three bassline files there, and nothing else.
  auto out = plat::TextOutputStream::create(plat::FolderItem::get(name), isBasslineFileName);
  if (!out) {
    plat::platform().beep();
    return;
  }
  for (int note : notes) out->writeLine(std::to_string(note));
  out->commit([](bool stored) {
    if (!stored) plat::platform().beep();
  });
}

void LoadNotes(plat::Window& w, std::string_view fileName) {
  const plat::FolderItem item = plat::FolderItem::get(fileName);
  // A slot never stored is no fault: nothing happens, not even a beep. A
  // start folder that cannot be searched may hold it: that beeps below.
  if (item.presence() == plat::FolderItem::Presence::Absent) return;
  // Something there that is not a readable regular file (a folder, a pipe,
  // a file without read permission) cannot be loaded.
  auto in = plat::TextInputStream::open(item, plat::TextInputStream::boundForLines(mainwindow::kStepCount));
  if (!in) {
    plat::platform().beep();
    return;
  }
  // Exactly sixteen reads whatever the file holds: a short file reads empty
  // lines (no note) past its end, and lines after the sixteenth are left.
  NoteLine notes{};
  for (int& note : notes) note = decodeNoteLine(in->readLine());
  if (in->failed()) {
    plat::platform().beep();
    return;
  }
  std::array<plat::PopupMenu*, mainwindow::kStepCount> popups{};
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    popups[static_cast<std::size_t>(step - 1)] = &w.control<plat::PopupMenu>(mainwindow::notePopupName(step));
  for (std::size_t i = 0; i < popups.size(); ++i) popups[i]->setListIndex(notes[i]);
}

void bass1load(plat::Window& w) { LoadNotes(w, "bassline1"); }
void bass2load(plat::Window& w) { LoadNotes(w, "bassline2"); }
void bass3load(plat::Window& w) { LoadNotes(w, "bassline3"); }

}  // namespace bassline

// Entering notes: the piano keyboard writes into the step page shown, the
// "<" and ">" buttons walk the ring of sixteen pages, and Clear empties the
// note line. None of them keeps anything or shows anything.

#include "bassline/bassline.h"
#include "mainwindow/grid.h"

namespace bassline {

namespace {

constexpr const char* kPages = "PagePanel2";

plat::PagePanel& pages(plat::Window& w) { return w.control<plat::PagePanel>(kPages); }

}  // namespace

void PianoKey(plat::Window& w, int noteIndex) {
  // Only a page that holds a step edits a note: a value outside the sixteen
  // pages (which nothing sets) leaves every popup alone.
  const int page = pages(w).value();
  if (page < 0 || page >= mainwindow::kStepCount) return;
  w.control<plat::PopupMenu>(mainwindow::notePopupName(page + 1)).setListIndex(noteIndex);
}

// The sixteen pages form a ring: after the last comes the first, before the
// first the last.
void NextPage(plat::Window& w) {
  const int page = pages(w).value();
  pages(w).setValue(page == mainwindow::kStepCount - 1 ? 0 : page + 1);
}

void PreviousPage(plat::Window& w) {
  const int page = pages(w).value();
  pages(w).setValue(page == 0 ? mainwindow::kStepCount - 1 : page - 1);
}

void ClearNotes(plat::Window& w) {
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    w.control<plat::PopupMenu>(mainwindow::notePopupName(step)).setListIndex(0);
}

}  // namespace bassline

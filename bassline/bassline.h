#pragma once
// The bassline: the note popups of the 16 step pages, the piano keyboard,
// paging, clearing the notes, and the three bassline files.
//
// It keeps nothing of its own. The note line is the list indexes of the
// note popups, the step being edited is the page `PagePanel2` shows, and the
// slot that Save writes is the text of `patternlist`; every routine reads
// them from the window when it runs.

#include <string>
#include <string_view>

#include "platform/core/window.h"

namespace bassline {

void registerBasslineHandlers(plat::HandlerTable& handlers);

// ---- the note line (notes.cpp) ----

// The piano keys: sets note index 1..12 into the popup of the page shown.
void PianoKey(plat::Window& window, int noteIndex);
// `stepfwd11_Action` and `stepback11_Action`: the next and previous step
// page, each wrapping round to the other end.
void NextPage(plat::Window& window);
void PreviousPage(plat::Window& window);
// `BevelButton3_Action`: every note to "None".
void ClearNotes(plat::Window& window);

// ---- the bassline files (bassline_files.cpp) ----

// The file name of a slot's text: "bassline1" for "1".
std::string basslineFileName(std::string_view slotText);
// "bassline1" to "bassline3": the names whose leftovers a store may sweep.
bool isBasslineFileName(std::string_view name);
// The note index a line of a bassline file stands for: exactly "1".."12",
// else 0.
int decodeNoteLine(std::string_view line);

// `savebutt1_Action`: the note line to the file of the slot in `patternlist`.
void StoreNotes(plat::Window& window);
// The load routine of the three load methods, for one file name.
void LoadNotes(plat::Window& window, std::string_view fileName);
void bass1load(plat::Window& window);
void bass2load(plat::Window& window);
void bass3load(plat::Window& window);

}  // namespace bassline

// The bassline's handlers, registered by name for the main window: the
// twelve piano keys are one routine under twelve names, the three load
// buttons one under three.

#include <array>
#include <string>

#include "bassline/bassline.h"

namespace bassline {

namespace {

// The piano keys from left to right, C to B: the note index is the position.
constexpr std::array<const char*, 12> kPianoKeys = {"button171", "button211",  "button311",  "button411",
                                                    "button511", "button611",  "button711",  "button811",
                                                    "button911", "button1011", "button1111", "button1211"};

using Routine = void (*)(plat::Window&);

plat::Handler action(Routine routine) {
  return [routine](const plat::Event& e) {
    routine(e.window);
    return false;
  };
}

}  // namespace

void registerBasslineHandlers(plat::HandlerTable& handlers) {
  for (std::size_t i = 0; i < kPianoKeys.size(); ++i) {
    const int noteIndex = static_cast<int>(i) + 1;
    handlers.add(std::string(kPianoKeys[i]) + "_MouseDown", [noteIndex](const plat::Event& e) {
      PianoKey(e.window, noteIndex);
      return false;
    });
  }
  handlers.add("stepfwd11_Action", action(NextPage));
  handlers.add("stepback11_Action", action(PreviousPage));
  handlers.add("BevelButton3_Action", action(ClearNotes));
  handlers.add("savebutt1_Action", action(StoreNotes));
  handlers.add("patt111_Action", action(bass1load));
  handlers.add("patt211_Action", action(bass2load));
  handlers.add("patt311_Action", action(bass3load));
}

}  // namespace bassline

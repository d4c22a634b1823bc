#pragma once
// The pattern store and load: the step grid to and from the pattern files of
// the ten banks, "Pattern Files/b1" to "Pattern Files/b10".

#include "platform/core/window.h"

namespace patterns {

// The slot writer `SaveN` and the slot reader `LoadN` of slot 1 to 9, as the
// key map and the load buttons call them.
void Save(plat::Window& window, int slot);
void Load(plat::Window& window, int slot);

// The Save/Overwrite button: the grid as the pattern `patternnumber` shows.
bool save1_Action(const plat::Event& event);

// `save1_Action`, and `load1_Action` to `load9_Action`, the load buttons.
void registerPatternHandlers(plat::HandlerTable& handlers);

}  // namespace patterns

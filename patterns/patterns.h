#pragma once
// The pattern store and load: the step grid to and from the pattern files of
// the ten banks, "Pattern Files/b1" to "Pattern Files/b10".

#include "platform/core/window.h"

namespace patterns {

// The slot writer `SaveN` and the slot reader `LoadN` of slot 1 to 9, as the
// key map and the load buttons call them.
void Save(plat::Window& window, int slot);
void Load(plat::Window& window, int slot);

// `save1_Action`, the Save/Overwrite button.
void registerPatternHandlers(plat::HandlerTable& handlers);

}  // namespace patterns

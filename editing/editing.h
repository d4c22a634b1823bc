#pragma once
// Pattern editing: the step buttons' click handlers, the instrument pages,
// clearing the grid and the step keys. The key map that reaches them from
// the keyboard is the main window's (app/key_map.cpp); the load buttons
// belong to the pattern load.

#include "platform/core/window.h"

namespace editing {

void registerEditingHandlers(plat::HandlerTable& handlers);

// `ClearPattern`: every step of all ten rows off, "Working" then "Cleared".
void ClearPattern(plat::Window& window);
// `Keys1` to `Keys16`: toggles step 1..16 of the row selected in `instselect`.
void Keys(plat::Window& window, int step);

}  // namespace editing

#pragma once
#include "platform/core/window.h"

namespace app {

// The main window's `KeyDown`: the key map.
void registerKeyMap(plat::HandlerTable& handlers);

}  // namespace app

#pragma once
#include "platform/core/window.h"

namespace sound {

// The main window's handlers that belong to the sound side: the kit popup's
// labels and the Sliders button.
void registerSoundHandlers(plat::HandlerTable& topwindowHandlers);

}  // namespace sound

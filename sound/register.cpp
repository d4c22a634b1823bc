/*
 * Ties handler names to their functions in the table the caller passes for the main window.
 */
#include "sound/register.h"

#include "sound/effects_window.h"
#include "sound/kits.h"

namespace sound {

void registerSoundHandlers(plat::HandlerTable& topwindowHandlers) {
  topwindowHandlers.add("patchmenu_Change", patchmenu_Change);
  topwindowHandlers.add("sliderbutton_Action", sliderbutton_Action);
}

}  // namespace sound

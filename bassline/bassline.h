#pragma once
// The bassline: the note popups of the 16 step pages, the piano keyboard,
// paging, clearing the notes, and the three bassline files.

#include "platform/core/window.h"

namespace bassline {

void registerBasslineHandlers(plat::HandlerTable& handlers);

}  // namespace bassline

#pragma once
#include "platform/core/window.h"

namespace sequencer {

// The step timers' routine (`Timer1_Action` to `Timer16_Action`), the tempo
// slider, Run and Stop, registered with the main window's handlers.
void registerSequencerHandlers(plat::HandlerTable& handlers);

// The sixteen step timers' handlers, one routine under sixteen names.
void registerStepRoutine(plat::HandlerTable& handlers);

}  // namespace sequencer

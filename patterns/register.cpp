/*
 * Fills the handler table by name, linking button events to the pattern store and load.
 */
#include <string>

#include "patterns/patterns.h"

namespace patterns {

void registerPatternHandlers(plat::HandlerTable& handlers) {
  handlers.add("save1_Action", save1_Action);
  for (int slot = 1; slot <= 9; ++slot) {
    // Slot is captured by value because the loop variable is gone when load3_Action later runs
    // with 3.
    handlers.add("load" + std::to_string(slot) + "_Action", [slot](const plat::Event& e) {
      Load(e.window, slot);
      return false;
    });
  }
}

}  // namespace patterns

#include "patterns/patterns.h"

namespace patterns {

void Save(plat::Window&, int) {}
void Load(plat::Window&, int) {}
void registerPatternHandlers(plat::HandlerTable&) {}

}  // namespace patterns

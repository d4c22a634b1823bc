#include "bassline/bassline.h"

namespace bassline {

void registerBasslineHandlers(plat::HandlerTable&) {}

}  // namespace bassline

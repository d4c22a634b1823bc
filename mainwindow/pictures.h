#pragma once
// The picture items: loaded from the resource store on first use and then
// held as one shared object each, so step lamps can be compared by identity.

#include "platform/core/picture.h"

namespace mainwindow {

// The unlit and the lit step lamp. Never nil: a missing lamp picture (or a
// missing resource store) raises the nil-object exception at every call.
plat::PictureRef lightoff();
plat::PictureRef lighton();
// The effects window's backdrop; nil when missing, tried again next time.
plat::PictureRef panel();

}  // namespace mainwindow

/*
 * Asks the platform anew on each call, keeping no pointer, and turns null into an exception.
 */
#include "mainwindow/find.h"

#include "platform/core/errors.h"
#include "platform/core/platform.h"

namespace mainwindow {

plat::Window& find() {
  if (plat::Window* open = plat::platform().implicitWindow(kClassName)) return *open;
  throw plat::NilObjectException("no main window is open");
}

}  // namespace mainwindow

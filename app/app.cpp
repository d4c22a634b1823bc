/*
 * Connects the menu commands to their effects: one shows the about window, the other quits with
 * code 0 through the platform.
 */
#include "app/app.h"

#include "app/aboutwin.h"
#include "platform/core/errors.h"
#include "platform/core/platform.h"

namespace app {

App& application() {
  auto* a = dynamic_cast<App*>(plat::platform().application());
  // The cast gives null both for a missing object and for one that is not an App, so either case
  // throws here.
  if (!a) throw plat::NilObjectException("application object");
  return *a;
}

bool Aboutmenu_Action() {
  aboutwin().show();
  return false;
}

bool FileQuit_Action() {
  Quit(0);
  return false;
}

void Quit(int code) { plat::platform().quit(code); }

}  // namespace app

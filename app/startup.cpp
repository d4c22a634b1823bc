/*
 * Runs the start-up steps one after another, each relying on what earlier ones left in the
 * platform, and then hands control to the event loop.
 */
#include "app/startup.h"

#include "app/app.h"
#include "app/menubar.h"
#include "app/topwindow.h"
#include "platform/core/errors.h"
#include "platform/core/platform.h"

namespace app {

namespace {

void InitFileTypes() {
  // Pattern and bassline files are plain text; the type is declared once.
  plat::platform().registerFileType({.name = "text", .extensions = "", .macType = "TEXT", .macCreator = "R*ch"});
}

void NewAppInstance() {
  auto app = std::make_shared<App>();
  app->setMenuBar(&menuBar1());
  // The local shared_ptr ends with this function, while registerApplication receives only a raw
  // pointer, so the object's life depends on the owner handed to keepInstance.
  plat::platform().keepInstance("App", app);
  plat::platform().registerApplication(app.get());
}

// Must follow NewAppInstance: application() throws while no App is registered.
void ApplicationAddMenuHandlers() {
  application().addMenuHandler("Aboutmenu", Aboutmenu_Action);
  application().addMenuHandler("FileQuit", FileQuit_Action);
}

// Called for its effect alone: fetching the main window builds and shows it.
void MakeDefaultView() { topwindow(); }

}  // namespace

void StartUp(const StartupObserver& observer) {
  auto step = [&](std::string_view name, void (*run)()) {
    // The observer hears the name before the step runs, so a step that throws has already been
    // announced. An empty observer is skipped, since calling it would itself throw.
    if (observer) observer(name);
    run();
  };
  step("InitFileTypes", InitFileTypes);
  step("NewAppInstance", NewAppInstance);
  step("ApplicationAddMenuHandlers", ApplicationAddMenuHandlers);
  step("MakeDefaultView", MakeDefaultView);
}

int Main(plat::Platform& platform, const StartupObserver& observer) {
  try {
    StartUp(observer);
  } catch (...) {
    platform.reportUnhandled(std::current_exception(), "start-up");
    return 1;
  }
  // Outside the try block, so an exception that escapes the loop is not turned into the answer 1.
  return platform.loop().run();
}

int Main(plat::Platform& platform) { return Main(platform, {}); }

}  // namespace app

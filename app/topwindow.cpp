/*
 * Assembles the main window from the other subsystems: each adds its handlers to the window's one
 * table, and the layout module supplies the window record and the controls. The constructor runs
 * first, so the handlers are registered before CreateControls binds any control's events.
 */
#include "app/topwindow.h"

#include "app/app.h"
#include "app/key_map.h"
#include "app/menubar.h"
#include "bassline/bassline.h"
#include "editing/editing.h"
#include "mainwindow/create_control.h"
#include "mainwindow/find.h"
#include "mainwindow/layouts.h"
#include "patterns/patterns.h"
#include "platform/core/platform.h"
#include "sequencer/sequencer.h"
#include "sound/kits.h"
#include "sound/register.h"

namespace app {

namespace {

// The shell's own window event: closing the main window quits.
void registerShellHandlers(plat::HandlerTable& handlers) {
  // Closing takes the same route as the Quit menu item, ending with exit code 0.
  handlers.add("Close", [](const plat::Event&) {
    Quit(0);
    return false;
  });
}

}  // namespace

TopWindow::TopWindow(plat::Platform& platform) : plat::Window(platform, std::string(mainwindow::kClassName)) {
  registerShellHandlers(handlers());
  sound::registerSoundHandlers(handlers());
  sequencer::registerSequencerHandlers(handlers());
  editing::registerEditingHandlers(handlers());
  patterns::registerPatternHandlers(handlers());
  bassline::registerBasslineHandlers(handlers());
  registerKeyMap(handlers());
}

void TopWindow::Layout() {
  // This is the same object that start-up gave the application, so a change to an item shows in
  // both places.
  setMenuBar(&menuBar1());
  plat::applyRecord(*this, mainwindow::records::encode(mainwindow::mainWindowRecord()),
                    std::string(mainwindow::kClassName));
}

void TopWindow::CreateControls() {
  // The kit choices come from the sound module and are passed into the layout, so the control list
  // is built afresh from them here. Controls are created in list order.
  for (const mainwindow::ControlSpec& spec : mainwindow::mainWindowControls(sound::kitChoices()))
    mainwindow::createControl(*this, spec);
}

// Uses the same kClassName as the constructor and Layout, which keeps the window's name in one
// constant.
TopWindow& topwindow() { return plat::implicitInstance<TopWindow>(mainwindow::kClassName); }

}  // namespace app

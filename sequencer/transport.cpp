// The tempo slider, Run and Stop. The sequencer's state is the step timers'
// modes and the two buttons: nothing else records whether it runs.

#include "mainwindow/grid.h"
#include "platform/core/platform.h"
#include "sequencer/sequencer.h"

namespace sequencer {

namespace {

// Every step timer takes the slider's value, read afresh for each.
void setPeriodsFromTempo(plat::Window& w) {
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    w.control<plat::Timer>(mainwindow::stepTimerName(step)).setPeriod(w.control<plat::Slider>("tempo").value());
}

bool tempo_ValueChanged(const plat::Event& e) {
  auto& slider = dynamic_cast<plat::Slider&>(*e.me);
  e.window.control<plat::StaticText>("statustext").setText(std::to_string(slider.value()));
  setPeriodsFromTempo(e.window);
  return false;
}

bool runpattern_Action(const plat::Event& e) {
  plat::Window& w = e.window;
  if (w.control<plat::Timer>("Timer1").mode() != 0) return false;
  // Before step 1 is armed: after a rest the server's start (up to a second
  // or two) then delays the whole Run, step 1's light and status with it.
  w.platform().audio().wake();
  w.control<plat::Timer>("Timer1").setMode(1);
  dynamic_cast<plat::PushButton&>(*e.me).setEnabled(false);
  // Set after arming: the armed timer's due time moves to one slider
  // period from now, so step 1 comes one period after Run.
  setPeriodsFromTempo(w);
  auto& stop = w.control<plat::PushButton>("stoppattern");
  stop.setEnabled(true);
  stop.setDefault(true);
  return false;
}

bool stoppattern_Action(const plat::Event& e) {
  plat::Window& w = e.window;
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    w.control<plat::Timer>(mainwindow::stepTimerName(step)).setMode(0);
  w.control<plat::PushButton>("runpattern").setEnabled(true);
  dynamic_cast<plat::PushButton&>(*e.me).setEnabled(false);
  w.control<plat::StaticText>("StaticText4").setText("Not Running");
  return false;
}

}  // namespace

void registerSequencerHandlers(plat::HandlerTable& handlers) {
  registerStepRoutine(handlers);
  handlers.add("tempo_ValueChanged", tempo_ValueChanged);
  handlers.add("runpattern_Action", runpattern_Action);
  handlers.add("stoppattern_Action", stoppattern_Action);
}

}  // namespace sequencer

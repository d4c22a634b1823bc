// The step grid's two state fields per button: the lamp (Icon, what plays)
// and the pressed state (Value, what is stored). Every writer here leaves
// them agreeing, the pressed state set first.

#include "editing/editing.h"
#include "mainwindow/grid.h"
#include "mainwindow/pictures.h"

namespace editing {

namespace {

// A click: the toggle button has flipped its own pressed state; the lamp
// follows by flipping itself, never by reading the pressed state.
bool stepClicked(const plat::Event& e) {
  auto& button = dynamic_cast<plat::BevelButton&>(*e.me);
  button.setIcon(button.icon() == mainwindow::lightoff() ? mainwindow::lighton() : mainwindow::lightoff());
  return false;
}

bool instselect_Change(const plat::Event& e) {
  const int row = dynamic_cast<plat::PopupMenu&>(*e.me).listIndex();
  if (row >= 0 && row < mainwindow::kRowCount) e.window.control<plat::PagePanel>("PagePanel1").setValue(row);
  return false;
}

void setStep(plat::Window& w, const std::string& name, bool on) {
  w.control<plat::BevelButton>(name).setValue(on);
  w.control<plat::BevelButton>(name).setIcon(on ? mainwindow::lighton() : mainwindow::lightoff());
}

}  // namespace

void ClearPattern(plat::Window& w) {
  w.control<plat::StaticText>("StaticText4").setText("Working");
  for (int row = 0; row < mainwindow::kRowCount; ++row)
    for (int step = 1; step <= mainwindow::kStepCount; ++step) setStep(w, mainwindow::stepButtonName(row, step), false);
  w.control<plat::StaticText>("StaticText4").setText("Cleared");
}

void Keys(plat::Window& w, int step) {
  const int row = w.control<plat::PopupMenu>("instselect").listIndex();
  if (row < 0 || row >= mainwindow::kRowCount) return;
  const std::string name = mainwindow::stepButtonName(row, step);
  // The pressed state decides; the lamp is set to match it.
  setStep(w, name, !w.control<plat::BevelButton>(name).value());
}

void registerEditingHandlers(plat::HandlerTable& handlers) {
  for (int row = 0; row < mainwindow::kRowCount; ++row)
    for (int step = 1; step <= mainwindow::kStepCount; ++step)
      handlers.add(mainwindow::stepButtonName(row, step) + "_Action", stepClicked);
  handlers.add("instselect_Change", instselect_Change);
  handlers.add("userclear_Action", [](const plat::Event& e) {
    ClearPattern(e.window);
    return false;
  });
}

}  // namespace editing

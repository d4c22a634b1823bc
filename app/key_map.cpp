// The main window's key map. It reads the keyboard by physical key, not the
// key that raised the event: each link asks whether its key is held at that
// moment, in a fixed order, and the first held one acts. Its keys reach five
// subsystems, so it lives on the floor above them: the step keys and the
// clear through editing, the loads and stores through patterns, the rest
// through the controls (the tempo slider, the popups, the bassline pages).

#include "app/key_map.h"

#include <functional>

#include "editing/editing.h"
#include "mainwindow/grid.h"
#include "patterns/patterns.h"
#include "platform/core/platform.h"
#include "sound/kit_table.h"

namespace app {

namespace {

using Action = std::function<void(plat::Window&)>;

struct Link {
  int key;
  Action action;
};

constexpr int kStepKeys[mainwindow::kStepCount] = {
    plat::key::Digit1, plat::key::Digit2, plat::key::Digit3, plat::key::Digit4, plat::key::Digit5, plat::key::Digit6,
    plat::key::Digit7, plat::key::Digit8, plat::key::Q,      plat::key::W,      plat::key::E,      plat::key::R,
    plat::key::T,      plat::key::Y,      plat::key::U,      plat::key::I};
constexpr int kRowKeys[mainwindow::kRowCount] = {plat::key::Z,      plat::key::X,    plat::key::C, plat::key::V,
                                                 plat::key::B,      plat::key::N,    plat::key::M, plat::key::Comma,
                                                 plat::key::Period, plat::key::Slash};
constexpr int kSlotKeys[9] = {plat::key::Keypad1, plat::key::Keypad2, plat::key::Keypad3,
                              plat::key::Keypad4, plat::key::Keypad5, plat::key::Keypad6,
                              plat::key::Keypad7, plat::key::Keypad8, plat::key::Keypad9};

void stepTempo(plat::Window& w, int delta) {
  auto& tempo = w.control<plat::Slider>("tempo");
  tempo.setValue(tempo.value() + delta);  // the slider holds it within its range
}

void stepBank(plat::Window& w, int delta) {
  auto& bank = w.control<plat::PopupMenu>("bankname");
  const int index = bank.listIndex() + delta;
  // Bounded at both ends: no store or load can name a bank past the ten.
  if (index >= 0 && index < bank.listCount()) bank.setListIndex(index);
}

void stepBasslinePage(plat::Window& w, int delta) {
  auto& pages = w.control<plat::PagePanel>("PagePanel2");
  pages.setValue((pages.value() + delta + mainwindow::kStepCount) % mainwindow::kStepCount);
}

// The links before Shift, in the order they are tested.
std::vector<Link> linksBeforeShift() {
  std::vector<Link> links;
  for (int step = 1; step <= mainwindow::kStepCount; ++step)
    links.push_back({kStepKeys[step - 1], [step](plat::Window& w) { editing::Keys(w, step); }});
  links.push_back({plat::key::Delete, editing::ClearPattern});
  links.push_back({plat::key::Equal, [](plat::Window& w) { stepTempo(w, -5); }});
  links.push_back({plat::key::Minus, [](plat::Window& w) { stepTempo(w, +5); }});
  for (int row = 0; row < mainwindow::kRowCount; ++row)
    links.push_back(
        {kRowKeys[row], [row](plat::Window& w) { w.control<plat::PopupMenu>("instselect").setListIndex(row); }});
  for (int kit = 0; kit < sound::kKitCount; ++kit)
    links.push_back({sound::kKits[static_cast<std::size_t>(kit)].key,
                     [kit](plat::Window& w) { w.control<plat::PopupMenu>("patchmenu").setListIndex(kit); }});
  links.push_back({plat::key::KeypadPlus, [](plat::Window& w) { stepBank(w, +1); }});
  links.push_back({plat::key::KeypadMinus, [](plat::Window& w) { stepBank(w, -1); }});
  return links;
}

// The links after Shift: the loads, then the bassline's step pages.
std::vector<Link> linksAfterShift() {
  std::vector<Link> links;
  for (int slot = 1; slot <= 9; ++slot)
    links.push_back({kSlotKeys[slot - 1], [slot](plat::Window& w) { patterns::Load(w, slot); }});
  links.push_back({plat::key::LeftArrow, [](plat::Window& w) { stepBasslinePage(w, -1); }});
  links.push_back({plat::key::RightArrow, [](plat::Window& w) { stepBasslinePage(w, +1); }});
  return links;
}

bool KeyDown(const plat::Event& e) {
  static const std::vector<Link> before = linksBeforeShift();
  static const std::vector<Link> after = linksAfterShift();
  plat::Window& w = e.window;
  const plat::KeyboardState& keys = w.platform().keyboard();
  for (const Link& link : before) {
    if (keys.isDown(link.key)) {
      link.action(w);
      return false;
    }
  }
  if (keys.shift()) {
    w.control<plat::StaticText>("StaticText4").setText("Save to?");
    for (int slot = 1; slot <= 9; ++slot) {
      if (keys.isDown(kSlotKeys[slot - 1])) {
        patterns::Save(w, slot);
        break;
      }
    }
    return false;
  }
  for (const Link& link : after) {
    if (keys.isDown(link.key)) {
      link.action(w);
      return false;
    }
  }
  return false;
}

}  // namespace

void registerKeyMap(plat::HandlerTable& handlers) { handlers.add("KeyDown", KeyDown); }

}  // namespace app

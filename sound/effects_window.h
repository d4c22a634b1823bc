#pragma once
// The effects window "Effects and sliders": a level slider for each
// instrument row and one pan slider. It keeps nothing of its own: the levels
// and pans live in the shared sound items, the kit in the main window.

#include <vector>

#include "mainwindow/create_control.h"
#include "mainwindow/records.h"
#include "platform/core/window.h"

namespace sound {

class EffectsWindow : public plat::Window {
 public:
  explicit EffectsWindow(plat::Platform& platform);

 protected:
  void Layout() override;
  void CreateControls() override;
};

// The open effects window, or a new one, built and shown.
EffectsWindow& Window3();

const mainwindow::records::WindowRecord& effectsWindowRecord();
// The 17 controls in creation order.
std::vector<mainwindow::ControlSpec> effectsWindowControls();

// The main window's Sliders button.
bool sliderbutton_Action(const plat::Event& event);

}  // namespace sound

#pragma once
#include "platform/core/window.h"

namespace app {

// The main window: the drum machine's whole state lives in its controls.
class TopWindow : public plat::Window {
 public:
  explicit TopWindow(plat::Platform& platform);

 protected:
  void Layout() override;
  void CreateControls() override;
};

// The open main window, or a new one, built and shown.
TopWindow& topwindow();

}  // namespace app

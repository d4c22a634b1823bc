#pragma once
#include "platform/core/menu.h"

namespace app {

// The one menu bar, shared by the application object and the main window.
class MenuBar1 : public plat::MenuItem {
 public:
  MenuBar1();
};

// Builds the menu bar on its first call and keeps it for the run.
MenuBar1& menuBar1();

}  // namespace app

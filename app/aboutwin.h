#pragma once
#include <vector>

#include "mainwindow/create_control.h"
#include "mainwindow/records.h"
#include "platform/core/window.h"

namespace app {

// The about window: three labels; any click in it closes it.
class AboutWindow : public plat::Window {
 public:
  explicit AboutWindow(plat::Platform& platform);

 protected:
  void Layout() override;
  void CreateControls() override;
};

// The open about window, or a new one, built and shown.
AboutWindow& aboutwin();

// Its layout records: the window's own and its labels in creation order.
const mainwindow::records::WindowRecord& aboutWindowRecord();
std::vector<mainwindow::ControlSpec> aboutControls();

}  // namespace app

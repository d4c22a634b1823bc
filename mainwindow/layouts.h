#pragma once
// The main window's layout records: the window's own record and its controls
// in creation order. The other windows keep theirs beside their classes.

#include <string>
#include <vector>

#include "mainwindow/create_control.h"
#include "mainwindow/records.h"

namespace mainwindow {

// What the main window shows of the kit table, which belongs to the sound
// subsystem on the floor above: the kit popup's items in order, and the
// labels of the first kit, which the window opens on.
struct KitChoices {
  std::vector<std::string> names;
  std::string modelname;
  std::string patchname;
};

const records::WindowRecord& mainWindowRecord();
std::vector<ControlSpec> mainWindowControls(const KitChoices& kits);

// The dark bevelled panels the grid and the two lower regions stand on.
ControlSpec darkPanel(std::string name, int left, int top, int width, int height);

// The main window's regions, in no particular order; mainWindowControls()
// places them in the creation order.
std::vector<ControlSpec> stepGridControls();          // grid, its panels and the position lights
std::vector<ControlSpec> storeAndBasslineControls();  // the pattern store panel and the bassline panel

}  // namespace mainwindow

#pragma once
// The main window as another window reaches it: looked up through the
// platform by its class name. The main window's class belongs to the top
// floor, which registers every subsystem's handlers; a window of a subsystem
// that reads the main window's controls (the effects window reads the kit
// and voice popups) finds it here instead of including that class.

#include <string_view>

#include "platform/core/window.h"

namespace mainwindow {

// The class name the main window is registered under.
inline constexpr std::string_view kClassName = "topwindow";

// The open main window. It opens at start-up and closing it quits, so it is
// there whenever another window's handler runs; if it is not, this throws
// the nil-object exception.
plat::Window& find();

}  // namespace mainwindow

#pragma once
// Whether Qt will find a display, asked before the Qt application object is
// built: without one, Qt prints its own lines and aborts.

#include <optional>
#include <string>

namespace plat::qt {

// Nullopt when the window system answers (or when QT_QPA_PLATFORM names a
// platform that needs no X display, such as offscreen); otherwise one line
// saying why the program cannot show its windows.
std::optional<std::string> missingDisplay();

}  // namespace plat::qt
